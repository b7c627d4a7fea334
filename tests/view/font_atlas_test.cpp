// The window's font atlas: baked at the window's scale, and grown by the
// characters of server texts beyond the base ranges (symbols, other
// scripts), which the fallback faces draw; nothing else is added.
#include <gtest/gtest.h>

#include <imgui.h>

#include <string>

#include "platform/platform.h"
#include "ui/fonts/fonts.h"
#include "ui/view/theme.h"

namespace velmora::ui {
namespace {

class FontAtlas : public ::testing::Test {
 protected:
  FontAtlas() : context_(ImGui::CreateContext()) { ImGui::GetIO().IniFilename = nullptr; }
  ~FontAtlas() override { ImGui::DestroyContext(context_); }

  static fonts::UiFonts system_fonts() {
    return fonts::read_ui_fonts(platform::ui_font_candidates(), platform::fallback_font_candidates());
  }

  ImGuiContext* context_;
  Fonts fonts_;
};

TEST_F(FontAtlas, IsBakedAtTheWindowsScale) {
  for (float scale : {1.0f, 1.25f, 1.5f, 2.0f}) {
    fonts_.load(ImGui::GetIO(), fonts::UiFonts{}, scale);
    EXPECT_FLOAT_EQ(fonts_.get(FontFamily::Proportional, kBodySize)->FontSize, kBodySize * scale);
    EXPECT_FLOAT_EQ(fonts_.get(FontFamily::Bold, 26.0f)->FontSize, 26.0f * scale);
    EXPECT_FLOAT_EQ(ui_scale(), scale);
    EXPECT_FLOAT_EQ(px(46.0f), std::round(46.0f * scale));
  }
}

TEST_F(FontAtlas, BakesTheCharactersServerTextsUseAndOnlyThose) {
  fonts::UiFonts files = system_fonts();
  if (!files.regular) GTEST_SKIP() << "no font file on this system (fonts-dejavu-core)";
  ImGuiIO& io = ImGui::GetIO();
  fonts_.load(io, std::move(files), 1.0f);
  const ImFont* body = fonts_.get(FontFamily::Proportional, kBodySize);
  EXPECT_EQ(body->FindGlyphNoFallback(U'✓'), nullptr);
  const int glyphs_before = body->Glyphs.Size;

  // Texts of the interface's own ranges need nothing new.
  EXPECT_FALSE(fonts_.cover("Германия — онлайн «Новости» №1"));
  // A check mark, a star and an emoji (beyond 16 bits: the atlas holds
  // U+FFFD for it, as the toolkit draws it) are new once.
  EXPECT_TRUE(fonts_.cover("Готово ✓ ★ 😀"));
  EXPECT_FALSE(fonts_.cover("★ ✓"));
  fonts_.rebuild(io);
  for (const FontFamily family : {FontFamily::Proportional, FontFamily::Bold}) {
    const ImFont* font = fonts_.get(family, kBodySize);
    for (char32_t c : {U'✓', U'★', U'\uFFFD'})
      EXPECT_NE(font->FindGlyphNoFallback(static_cast<ImWchar>(c)), nullptr)
          << "U+" << std::hex << static_cast<unsigned>(c);
  }
  body = fonts_.get(FontFamily::Proportional, kBodySize);
  EXPECT_EQ(body->Glyphs.Size, glyphs_before + 3);
}

TEST_F(FontAtlas, OtherScriptsComeFromAFallbackFaceWhenOneHasThem) {
  fonts::UiFonts files = system_fonts();
  if (!files.regular) GTEST_SKIP() << "no font file on this system (fonts-dejavu-core)";
  const std::vector<fonts::FontFile> fallbacks = fonts::read_fallback_fonts(files.fallback_candidates);
  ImGuiIO& io = ImGui::GetIO();
  fonts_.load(io, std::move(files), 1.0f);
  ASSERT_TRUE(fonts_.cover("Привет ∑ ♞ 中"));
  fonts_.rebuild(io);
  const ImFont* body = fonts_.get(FontFamily::Proportional, kBodySize);
  // Symbols beyond the base ranges are drawn, by the regular face or by a
  // fallback (DejaVu Sans is one on every system here); Chinese when a face
  // for it is installed.
  for (char32_t c : {U'∑', U'♞'}) EXPECT_NE(body->FindGlyphNoFallback(static_cast<ImWchar>(c)), nullptr);
  bool cjk_face = false;
  for (const fonts::FontFile& f : fallbacks) cjk_face |= f.path.string().find("CJK") != std::string::npos;
  if (cjk_face) EXPECT_NE(body->FindGlyphNoFallback(U'中'), nullptr);
}

}  // namespace
}  // namespace velmora::ui
