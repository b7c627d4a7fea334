// The window icon, drawn in code: the logo's red star on a dark red rounded
// square, 64 × 64 pixels, 8-bit RGBA, rows top to bottom.
#pragma once

#include <array>
#include <cstdint>

namespace velmora::startup {

inline constexpr int kIconSize = 64;
using IconPixels = std::array<std::uint8_t, kIconSize * kIconSize * 4>;

IconPixels make_icon();

}  // namespace velmora::startup
