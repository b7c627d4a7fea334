// Zstandard frames written by hand, for what a compressor would never make.
#pragma once

#include <cstdint>
#include <string>

namespace velmora::fullinstall::testing {

// A frame that declares a window of 2^window_log bytes (and no content
// size, so the window is what a decoder must hold) and holds `blocks`
// run-length blocks of 128 KiB of `byte` each: a few bytes that ask for as
// much memory as the frame declares.
inline std::string rle_frame(int window_log, int blocks, char byte) {
  std::string out = {'\x28', '\xB5', '\x2F', '\xFD', '\x00', static_cast<char>((window_log - 10) << 3)};
  for (int i = 0; i < blocks; ++i) {
    // Block header: last-block flag, type 1 (run length), size in bytes.
    const std::uint32_t header = (131072u << 3) | (1u << 1) | (i + 1 == blocks ? 1u : 0u);
    out += {static_cast<char>(header & 0xff), static_cast<char>((header >> 8) & 0xff),
            static_cast<char>((header >> 16) & 0xff), byte};
  }
  return out;
}

}  // namespace velmora::fullinstall::testing
