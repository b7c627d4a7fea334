#include "ui/view/theme.h"

#include <cstdint>
#include <optional>
#include <type_traits>
#include <utility>

#include "ui/fonts/glyph_ranges.h"

namespace velmora::ui {

namespace {

// The atlas takes ImGui's own character type.
static_assert(std::is_same_v<ImWchar, std::uint16_t>);
const ImWchar* const kGlyphRanges = fonts::kGlyphRanges;

constexpr float kRegularSizes[] = {12.5f, 14.0f, 15.0f};
constexpr float kBoldSizes[] = {13.0f, 15.0f, 16.0f, 17.0f, 18.0f, 19.0f, 20.0f, 26.0f, 30.0f};

// The face from `file` at `size`, or the built-in font without a file.
ImFont* add_face(ImGuiIO& io, std::optional<fonts::FontFile>& file, float size) {
  ImFontConfig cfg;
  cfg.FontDataOwnedByAtlas = false;
  cfg.OversampleH = 2;
  cfg.OversampleV = 1;
  if (file)
    return io.Fonts->AddFontFromMemoryTTF(file->data.data(), static_cast<int>(file->data.size()), size, &cfg,
                                          kGlyphRanges);
  cfg.SizePixels = size;
  return io.Fonts->AddFontDefault(&cfg);
}

ImFont* nearest(const std::map<float, ImFont*>& fonts, float size) {
  auto it = fonts.lower_bound(size);
  if (it == fonts.end()) return std::prev(it)->second;
  if (it != fonts.begin() && size - std::prev(it)->first < it->first - size) return std::prev(it)->second;
  return it->second;
}

}  // namespace

void install_style(ImGuiStyle& style) {
  ImGui::StyleColorsDark(&style);
  ImVec4* c = style.Colors;
  c[ImGuiCol_Text] = colour::kText;
  c[ImGuiCol_TextDisabled] = colour::kMuted;
  c[ImGuiCol_WindowBg] = colour::kSideFill;
  c[ImGuiCol_ChildBg] = rgb(0x000000, 0.0f);
  c[ImGuiCol_PopupBg] = colour::kFaint;
  c[ImGuiCol_Border] = rgb(0x3A3435);
  c[ImGuiCol_BorderShadow] = rgb(0x000000, 0.0f);
  c[ImGuiCol_FrameBg] = colour::kTextField;
  c[ImGuiCol_FrameBgHovered] = rgb(0x3A2A2B);
  c[ImGuiCol_FrameBgActive] = colour::kDarkRed;
  c[ImGuiCol_TitleBg] = colour::kFaint;
  c[ImGuiCol_TitleBgActive] = colour::kFaint;
  c[ImGuiCol_MenuBarBg] = colour::kFaint;
  c[ImGuiCol_ScrollbarBg] = colour::kFaint;
  c[ImGuiCol_ScrollbarGrab] = rgb(0x2A2728);
  c[ImGuiCol_ScrollbarGrabHovered] = rgb(0x3A2A2B);
  c[ImGuiCol_ScrollbarGrabActive] = colour::kDarkRed;
  c[ImGuiCol_CheckMark] = colour::kText;
  c[ImGuiCol_SliderGrab] = colour::kAccent;
  c[ImGuiCol_SliderGrabActive] = rgb(0xE02A30);
  c[ImGuiCol_Button] = rgb(0x2A2728);
  c[ImGuiCol_ButtonHovered] = rgb(0x3A2A2B);
  c[ImGuiCol_ButtonActive] = colour::kDarkRed;
  c[ImGuiCol_Header] = rgb(0x302A2B);
  c[ImGuiCol_HeaderHovered] = rgb(0x3A2A2B);
  c[ImGuiCol_HeaderActive] = colour::kDarkRed;
  c[ImGuiCol_Separator] = colour::kCardBorder;
  c[ImGuiCol_SeparatorHovered] = colour::kAccent;
  c[ImGuiCol_SeparatorActive] = rgb(0xE02A30);
  c[ImGuiCol_PlotHistogram] = colour::kAccent;
  c[ImGuiCol_PlotHistogramHovered] = rgb(0xE02A30);
  c[ImGuiCol_TextSelectedBg] = colour::kDarkRed;
  c[ImGuiCol_NavHighlight] = rgb(0xE02A30);
  c[ImGuiCol_ModalWindowDimBg] = rgb(0x000000, 100.0f / 255.0f);

  style.WindowRounding = 4.0f;
  style.WindowBorderSize = 1.0f;
  style.ChildRounding = 4.0f;
  style.PopupRounding = 4.0f;
  style.PopupBorderSize = 1.0f;
  style.FrameRounding = 3.0f;
  style.FrameBorderSize = 1.0f;
  style.GrabRounding = 3.0f;
  style.ItemSpacing = ImVec2(8.0f, 6.0f);
  style.FramePadding = ImVec2(12.0f, 6.0f);
  style.WindowPadding = ImVec2(18.0f, 18.0f);
}

void Fonts::load(ImGuiIO& io, fonts::UiFonts files) {
  files_ = std::move(files);
  // The body font first: ImGui draws with the first font by default.
  regular_[kBodySize] = add_face(io, files_.regular, kBodySize);
  for (float size : kRegularSizes)
    if (!regular_.contains(size)) regular_[size] = add_face(io, files_.regular, size);
  for (float size : kBoldSizes) bold_[size] = add_face(io, files_.bold, size);
  io.FontDefault = regular_[kBodySize];
}

ImFont* Fonts::get(FontFamily family, float size) const {
  return nearest(family == FontFamily::Bold ? bold_ : regular_, size);
}

bool Fonts::has_file(FontFamily family) const {
  return (family == FontFamily::Bold ? files_.bold : files_.regular).has_value();
}

}  // namespace velmora::ui
