// The launcher's look: named colours, the colour scheme and widget style,
// and the fonts the window draws with. Main thread only (the GUI context).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <imgui.h>

#include "ui/fonts/fonts.h"

namespace velmora::ui {

// 0xRRGGBB as an opaque ImGui colour.
inline ImVec4 rgb(std::uint32_t hex, float alpha = 1.0f) {
  return ImVec4(static_cast<float>((hex >> 16) & 0xFF) / 255.0f, static_cast<float>((hex >> 8) & 0xFF) / 255.0f,
                static_cast<float>(hex & 0xFF) / 255.0f, alpha);
}

namespace colour {
inline const ImVec4 kText = rgb(0xE4E0D8);
inline const ImVec4 kMuted = rgb(0x969088);
inline const ImVec4 kAmber = rgb(0xE8B84A);
inline const ImVec4 kGreen = rgb(0x5CC85A);
inline const ImVec4 kRed = rgb(0xE02A30);
inline const ImVec4 kAccent = rgb(0xC81E24);
inline const ImVec4 kDarkRed = rgb(0x6E1014);
inline const ImVec4 kGrayDot = rgb(0x888888);
inline const ImVec4 kCardBorder = rgb(0x2E2A2B);
inline const ImVec4 kError = rgb(0xFF6B60);
inline const ImVec4 kFaint = rgb(0x1D1D21);
inline const ImVec4 kTextField = rgb(0x0E0E10);
inline const ImVec4 kHeaderFill = rgb(0x0E0E10);
inline const ImVec4 kSideFill = rgb(0x161619);
inline const ImVec4 kLogoFill = rgb(0x2A0C0E);
}  // namespace colour

// Installs the colour scheme and widget style on top of ImGui's dark scheme,
// its sizes multiplied by `scale` (physical pixels per logical pixel).
void install_style(ImGuiStyle& style, float scale = 1.0f);

// Every size of the look is given in logical pixels; the window draws them
// at its content scale (125 % display scaling: 1.25 physical pixels per
// logical one). The scale is the one the body font was baked at
// (Fonts::load), so text and layout cannot disagree; 1 before any font.
float ui_scale();
// A logical length in physical pixels, whole at any scale other than 1.
float px(float logical);
inline ImVec2 px(ImVec2 logical) { return ImVec2(px(logical.x), px(logical.y)); }

enum class FontFamily { Proportional, Bold };

// The fonts of the window, baked at every size the interface uses times the
// window's scale, so that text is drawn from glyphs of its own pixel size
// and stays sharp. The proportional family is the regular face; the family
// "bold" is the bold face. Start-up chooses the files (fonts::read_ui_fonts:
// each face on its own, damaged files passed over); a face without a file is
// drawn in the toolkit's built-in font. The fallback faces are merged into
// every font for the characters the interface's faces lack; of those only
// the characters that shown texts use are baked (cover), so the atlas stays
// small.
class Fonts {
 public:
  // Builds the atlas of `io` at `scale`, keeping the files' bytes for as
  // long as the atlas needs them.
  void load(ImGuiIO& io, fonts::UiFonts files, float scale = 1.0f);

  // Notes the characters of `text` that the atlas lacks. True when some of
  // them are new: rebuild() before the next frame bakes them.
  bool cover(std::string_view text);
  // A new scale for the next rebuild().
  void set_scale(float scale) { scale_ = scale; }
  float scale() const { return scale_; }
  // Bakes the atlas again (scale, covered characters). Only between frames;
  // the caller then uploads the atlas's texture again.
  void rebuild(ImGuiIO& io);

  // The font nearest to `size` (logical pixels) in `family`; never null
  // after load().
  ImFont* get(FontFamily family, float size) const;

  // Whether a file of the family was found (false: the built-in font).
  bool has_file(FontFamily family) const;

  // The characters beyond the base ranges that the atlas holds.
  const std::vector<ImWchar>& extra_characters() const { return extra_; }

 private:
  fonts::UiFonts files_;  // font data the atlas points into
  bool fallbacks_read_ = false;
  float scale_ = 1.0f;
  std::vector<ImWchar> extra_;   // sorted, characters noted by cover()
  std::vector<ImWchar> ranges_;  // the base ranges plus extra_, for the atlas
  std::vector<ImWchar> merged_;  // extra_ alone, for the fallback faces
  std::map<float, ImFont*> regular_;
  std::map<float, ImFont*> bold_;
};

// Sizes the interface draws text at.
inline constexpr float kBodySize = 15.0f;
inline constexpr float kSmallSize = 12.5f;
inline constexpr float kHeadingSize = 20.0f;

}  // namespace velmora::ui
