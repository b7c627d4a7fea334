// Writes the launcher's built-in icon (main/icon.h) as a Windows .ico file
// for the executable's resources: one 64 × 64 image, 32-bit BGRA with its
// AND mask. The Windows build compiles and runs this on the build machine.
//
//   write_ico OUTPUT.ico
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>

#include "main/icon.h"

namespace {

using velmora::startup::kIconSize;

void put16(std::string& out, std::uint16_t v) {
  out.push_back(static_cast<char>(v & 0xFF));
  out.push_back(static_cast<char>(v >> 8));
}

void put32(std::string& out, std::uint32_t v) {
  put16(out, static_cast<std::uint16_t>(v & 0xFFFF));
  put16(out, static_cast<std::uint16_t>(v >> 16));
}

std::string encode_ico(const velmora::startup::IconPixels& px) {
  constexpr std::uint32_t kHeader = 6 + 16;
  constexpr std::uint32_t kInfo = 40;
  constexpr std::uint32_t kColour = kIconSize * kIconSize * 4;
  constexpr std::uint32_t kMaskRow = (kIconSize / 8 + 3) / 4 * 4;  // rows padded to 4 bytes
  constexpr std::uint32_t kMask = kMaskRow * kIconSize;

  std::string out;
  put16(out, 0);  // reserved
  put16(out, 1);  // type: icon
  put16(out, 1);  // one image
  out.push_back(static_cast<char>(kIconSize));
  out.push_back(static_cast<char>(kIconSize));
  out.push_back(0);  // no palette
  out.push_back(0);
  put16(out, 1);   // colour planes
  put16(out, 32);  // bits per pixel
  put32(out, kInfo + kColour + kMask);
  put32(out, kHeader);

  put32(out, kInfo);
  put32(out, kIconSize);
  put32(out, kIconSize * 2);  // colour rows and mask rows
  put16(out, 1);
  put16(out, 32);
  put32(out, 0);  // BI_RGB
  put32(out, kColour + kMask);
  put32(out, 0);
  put32(out, 0);
  put32(out, 0);
  put32(out, 0);

  // Bottom row first, blue green red alpha.
  for (int y = kIconSize - 1; y >= 0; --y) {
    for (int x = 0; x < kIconSize; ++x) {
      const std::uint8_t* p = &px[(y * kIconSize + x) * 4];
      for (int c : {2, 1, 0, 3}) out.push_back(static_cast<char>(p[c]));
    }
  }
  // The mask marks transparent pixels for renderers that ignore alpha.
  for (int y = kIconSize - 1; y >= 0; --y) {
    std::string row(kMaskRow, '\0');
    for (int x = 0; x < kIconSize; ++x) {
      if (px[(y * kIconSize + x) * 4 + 3] == 0) row[x / 8] = static_cast<char>(row[x / 8] | (0x80 >> (x % 8)));
    }
    out += row;
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: write_ico OUTPUT.ico\n");
    return 2;
  }
  std::ofstream file(argv[1], std::ios::binary | std::ios::trunc);
  file << encode_ico(velmora::startup::make_icon());
  file.close();
  if (!file) {
    std::fprintf(stderr, "write_ico: cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
