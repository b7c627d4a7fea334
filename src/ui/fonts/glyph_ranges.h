// The characters the window's fonts are baked with, as Dear ImGui glyph
// ranges: pairs of first and last code point, ended by 0. A character of a
// shown text outside them is drawn as "?". Besides the interface's own
// texts they cover what servers send (news, message of the day, server
// names): Latin, Cyrillic and the usual punctuation of Russian text.
#pragma once

#include <cstddef>
#include <cstdint>

namespace velmora::fonts {

inline constexpr std::uint16_t kGlyphRanges[] = {
    0x0020, 0x00FF,  // Basic Latin, Latin-1 (« » ° ×)
    0x0100, 0x024F,  // Latin Extended-A and B
    0x0400, 0x052F,  // Cyrillic and its supplement
    0x2000, 0x206F,  // General Punctuation (— – … „ “ ” ‘ ’ •)
    0x20A0, 0x20CF,  // Currency symbols (€ ₽)
    0x2100, 0x214F,  // Letterlike symbols (№)
    0x2190, 0x21FF,  // Arrows
    0x25A0, 0x25FF,  // Geometric shapes
    0,
};

// Whether `c` lies in one of the ranges.
constexpr bool in_glyph_ranges(char32_t c) {
  for (std::size_t i = 0; kGlyphRanges[i] != 0; i += 2)
    if (c >= kGlyphRanges[i] && c <= kGlyphRanges[i + 1]) return true;
  return false;
}

}  // namespace velmora::fonts
