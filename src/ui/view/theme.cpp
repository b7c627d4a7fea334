#include "ui/view/theme.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <type_traits>
#include <utility>

#include "text/text.h"
#include "ui/fonts/glyph_ranges.h"

namespace velmora::ui {

namespace {

// The atlas takes ImGui's own character type.
static_assert(std::is_same_v<ImWchar, std::uint16_t>);

constexpr float kRegularSizes[] = {12.5f, 14.0f, 15.0f};
constexpr float kBoldSizes[] = {13.0f, 15.0f, 16.0f, 17.0f, 18.0f, 19.0f, 20.0f, 26.0f, 30.0f};

// Glyphs are baked at twice their width for sharp placement between pixels;
// at 150 % and above they are large enough without, and the atlas stays
// small.
ImFontConfig face_config(float scale) {
  ImFontConfig cfg;
  cfg.FontDataOwnedByAtlas = false;
  cfg.OversampleH = scale < 1.5f ? 2 : 1;
  cfg.OversampleV = 1;
  return cfg;
}

// The face from `file` at `size` pixels (the window at `scale`), or the built-in font without a
// file; then the fallback faces for the characters of `merged`.
ImFont* add_face(ImGuiIO& io, const std::optional<fonts::FontFile>& file, float size, float scale,
                 const ImWchar* ranges, const std::vector<fonts::FontFile>& fallbacks, const ImWchar* merged) {
  ImFontConfig cfg = face_config(scale);
  ImFont* font = nullptr;
  if (file) {
    font = io.Fonts->AddFontFromMemoryTTF(const_cast<char*>(file->data.data()), static_cast<int>(file->data.size()),
                                          size, &cfg, ranges);
  } else {
    cfg.SizePixels = size;
    font = io.Fonts->AddFontDefault(&cfg);
  }
  if (merged) {
    for (const fonts::FontFile& fallback : fallbacks) {
      ImFontConfig merge = face_config(scale);
      merge.MergeMode = true;
      io.Fonts->AddFontFromMemoryTTF(const_cast<char*>(fallback.data.data()),
                                     static_cast<int>(fallback.data.size()), size, &merge, merged);
    }
  }
  return font;
}

ImFont* nearest(const std::map<float, ImFont*>& fonts, float size) {
  auto it = fonts.lower_bound(size);
  if (it == fonts.end()) return std::prev(it)->second;
  if (it != fonts.begin() && size - std::prev(it)->first < it->first - size) return std::prev(it)->second;
  return it->second;
}

// Glyph ranges of single characters, ended by 0.
std::vector<ImWchar> ranges_of(const std::vector<ImWchar>& characters) {
  std::vector<ImWchar> out;
  for (ImWchar c : characters) out.insert(out.end(), {c, c});
  out.push_back(0);
  return out;
}

}  // namespace

float ui_scale() {
  const ImFont* body = ImGui::GetCurrentContext() ? ImGui::GetIO().FontDefault : nullptr;
  return body ? body->FontSize / kBodySize : 1.0f;
}

float px(float logical) {
  const float scale = ui_scale();
  return scale == 1.0f ? logical : std::round(logical * scale);
}

void install_style(ImGuiStyle& style, float scale) {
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
  // Border widths stay one physical pixel: sharp at any scale.
  if (scale != 1.0f) style.ScaleAllSizes(scale);
}

void Fonts::load(ImGuiIO& io, fonts::UiFonts files, float scale) {
  files_ = std::move(files);
  scale_ = scale;
  rebuild(io);
}

bool Fonts::cover(std::string_view text) {
  bool added = false;
  for (std::size_t at = 0; at < text.size();) {
    // Characters beyond 16 bits reach the atlas as U+FFFD, as ImGui decodes them.
    char32_t c = text::next_character(text, at);
    if (c > 0xFFFF) c = 0xFFFD;
    if (c < 0x20 || fonts::in_glyph_ranges(c)) continue;
    const auto wc = static_cast<ImWchar>(c);
    auto it = std::lower_bound(extra_.begin(), extra_.end(), wc);
    if (it != extra_.end() && *it == wc) continue;
    extra_.insert(it, wc);
    added = true;
  }
  return added;
}

void Fonts::rebuild(ImGuiIO& io) {
  io.Fonts->Clear();
  regular_.clear();
  bold_.clear();
  // The base ranges and the covered characters, for the interface's faces;
  // the covered characters alone for the fallback faces, read when the
  // first such character is shown.
  ranges_.assign(std::begin(fonts::kGlyphRanges), std::end(fonts::kGlyphRanges) - 1);
  for (ImWchar c : extra_) ranges_.insert(ranges_.end(), {c, c});
  ranges_.push_back(0);
  if (!extra_.empty() && !fallbacks_read_) {
    files_.fallbacks = fonts::read_fallback_fonts(files_.fallback_candidates);
    fallbacks_read_ = true;
  }
  merged_ = ranges_of(extra_);
  const ImWchar* merged = extra_.empty() ? nullptr : merged_.data();
  auto add = [&](const std::optional<fonts::FontFile>& file, float size) {
    return add_face(io, file, size * scale_, scale_, ranges_.data(), files_.fallbacks, merged);
  };
  // The body font first: ImGui draws with the first font by default.
  regular_[kBodySize] = add(files_.regular, kBodySize);
  for (float size : kRegularSizes)
    if (!regular_.contains(size)) regular_[size] = add(files_.regular, size);
  for (float size : kBoldSizes) bold_[size] = add(files_.bold, size);
  io.FontDefault = regular_[kBodySize];
  io.Fonts->Build();
}

ImFont* Fonts::get(FontFamily family, float size) const {
  return nearest(family == FontFamily::Bold ? bold_ : regular_, size);
}

bool Fonts::has_file(FontFamily family) const {
  return (family == FontFamily::Bold ? files_.bold : files_.regular).has_value();
}

}  // namespace velmora::ui
