// The font check: damaged files are refused before the toolkit sees them,
// real fonts pass, and whatever passes builds in the toolkit's font atlas.
#include <gtest/gtest.h>

#include <imgui.h>

#include <cstdint>
#include <string>
#include <vector>

#include "support/fixtures.h"
#include "ui/fonts/fonts.h"

namespace velmora::fonts {
namespace {

const std::string kDejaVu = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
const std::string kDejaVuBold = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf";

std::string font_bytes(const std::string& path) {
  std::string data = fixtures::read_file(path);
  EXPECT_GT(data.size(), 100'000u) << path << " (fonts-dejavu-core)";
  return data;
}

std::uint32_t be32(const std::string& s, std::size_t at) {
  return std::uint32_t{static_cast<unsigned char>(s[at])} << 24 | std::uint32_t{static_cast<unsigned char>(s[at + 1])} << 16 |
         std::uint32_t{static_cast<unsigned char>(s[at + 2])} << 8 | static_cast<unsigned char>(s[at + 3]);
}
void put32(std::string& s, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) s[at + i] = static_cast<char>(v >> (24 - 8 * i));
}
std::size_t table_count(const std::string& font) {
  return static_cast<std::size_t>(static_cast<unsigned char>(font[4])) << 8 | static_cast<unsigned char>(font[5]);
}
// The directory record of `tag` in a single font (not a collection).
std::size_t record_of(const std::string& font, const std::string& tag) {
  for (std::size_t i = 0; i < table_count(font); ++i)
    if (font.compare(12 + 16 * i, 4, tag) == 0) return 12 + 16 * i;
  ADD_FAILURE() << "no table " << tag;
  return 12;
}

std::uint32_t u16_at(const std::string& s, std::size_t at) {
  return std::uint32_t{static_cast<unsigned char>(s[at])} << 8 | static_cast<unsigned char>(s[at + 1]);
}
void put16(std::string& s, std::size_t at, std::uint32_t v) {
  s[at] = static_cast<char>(v >> 8);
  s[at + 1] = static_cast<char>(v);
}
std::size_t table_offset(const std::string& font, const std::string& tag) { return be32(font, record_of(font, tag) + 8); }

// Writes the directory's checksum of `tag` anew, so that a change inside
// the table meets the structural checks rather than the checksum.
void fix_checksum(std::string& font, const std::string& tag) {
  const std::size_t record = record_of(font, tag);
  const std::size_t offset = be32(font, record + 8), length = be32(font, record + 12);
  std::string bytes = font.substr(offset, length);
  bytes.resize((length + 3) / 4 * 4, '\0');
  if (tag == "head") put32(bytes, 8, 0);
  std::uint32_t sum = 0;
  for (std::size_t i = 0; i < bytes.size(); i += 4) sum += be32(bytes, i);
  put32(font, record + 4, sum);
}

// The font wrapped in a one-font collection: a "ttcf" header in front and
// every table offset moved by its length.
std::string as_collection(std::string font) {
  for (std::size_t i = 0; i < table_count(font); ++i) put32(font, 12 + 16 * i + 8, be32(font, 12 + 16 * i + 8) + 16);
  std::string header(16, '\0');
  header.replace(0, 4, "ttcf");
  put32(header, 4, 0x00010000);
  put32(header, 8, 1);
  put32(header, 12, 16);
  return header + font;
}

// Builds the font in a Dear ImGui atlas at one size with the Cyrillic range,
// as the window does; false when the atlas refuses it.
bool builds_in_atlas(std::string data) {
  ImFontAtlas atlas;
  ImFontConfig cfg;
  cfg.FontDataOwnedByAtlas = false;
  if (!atlas.AddFontFromMemoryTTF(data.data(), static_cast<int>(data.size()), 15.0f, &cfg,
                                  atlas.GetGlyphRangesCyrillic()))
    return false;
  return atlas.Build();
}

TEST(CheckFont, RealFontsPass) {
  const std::string regular = font_bytes(kDejaVu);
  const std::string bold = font_bytes(kDejaVuBold);
  for (const std::string* font : {&regular, &bold}) {
    auto checked = check_font(*font);
    EXPECT_TRUE(checked) << checked.error();
  }
  auto collection = check_font(as_collection(regular));
  EXPECT_TRUE(collection) << collection.error();
  EXPECT_TRUE(builds_in_atlas(as_collection(regular)));
}

TEST(CheckFont, DamagedFilesAreRefused) {
  const std::string font = font_bytes(kDejaVu);
  auto patched = [&](const std::string& tag, std::size_t field, std::uint32_t value) {
    std::string copy = font;
    put32(copy, record_of(copy, tag) + field, value);
    return copy;
  };
  auto renamed = [&](const std::string& tag, const std::string& to) {
    std::string copy = font;
    copy.replace(record_of(copy, tag), 4, to);
    return copy;
  };
  std::string collection_without_fonts = as_collection(font);
  put32(collection_without_fonts, 8, 0);
  std::string collection_pointing_outside = as_collection(font);
  put32(collection_pointing_outside, 12, static_cast<std::uint32_t>(font.size() + 100));
  std::string no_tables = font;
  no_tables[4] = no_tables[5] = '\0';
  // A change inside a table, with the checksum written anew unless `keep_sum`.
  auto edited = [&](const std::string& tag, auto edit, bool fix_sum = true) {
    std::string copy = font;
    edit(copy, table_offset(copy, tag));
    if (fix_sum) fix_checksum(copy, tag);
    return copy;
  };
  const std::size_t glyf_length = be32(font, record_of(font, "glyf") + 12);
  // Every character map of an unreadable format (stb_truetype stops on one).
  auto all_maps_format_2 = [&](std::string& f, std::size_t cmap) {
    for (std::uint32_t i = 0; i < u16_at(f, cmap + 2); ++i) put16(f, cmap + be32(f, cmap + 4 + 8 * i + 4), 2);
  };

  struct Case {
    const char* name;
    std::string data;
  };
  const Case cases[] = {
      {"empty", ""},
      {"one byte", "\x01"},
      {"text", "this is not a font, it is a text file that happens to be called segoeui.ttf\n"},
      {"zeros", std::string(4096, '\0')},
      {"pattern", std::string(70'000, '\xA5')},
      {"html error page", "<!DOCTYPE html><html><body>404 Not Found</body></html>"},
      {"signature only", std::string("\0\1\0\0", 4)},
      {"header only", font.substr(0, 12)},
      {"directory cut short", font.substr(0, 12 + 16 * 3)},
      {"truncated to a tenth", font.substr(0, font.size() / 10)},
      {"truncated to half", font.substr(0, font.size() / 2)},
      {"last 4 KiB missing", font.substr(0, font.size() - 4096)},
      {"no tables", no_tables},
      {"table beyond the end", patched("glyf", 8, static_cast<std::uint32_t>(font.size()))},
      {"table longer than the file", patched("cmap", 12, 0xFFFFFFF0u)},
      {"cmap too short for its records", patched("cmap", 12, 8)},
      {"head too short", patched("head", 12, 20)},
      {"loca too short", patched("loca", 12, 16)},
      {"glyf too short for its glyphs", patched("glyf", 12, 1000)},
      {"a byte of a glyph outline changed", edited("glyf", [](std::string& f, std::size_t at) { f[at + 5000] ^= 0x10; }, false)},
      {"a zeroed block in the glyphs", edited("glyf", [](std::string& f, std::size_t at) { f.replace(at + 8192, 4096, 4096, '\0'); }, false)},
      {"a byte of the character map changed", edited("cmap", [](std::string& f, std::size_t at) { f[at + 100] ^= 1; }, false)},
      {"a table moved by its directory record", patched("glyf", 8, table_offset(font, "glyf") + 4)},
      {"head without its magic number", edited("head", [](std::string& f, std::size_t at) { put32(f, at + 12, 0); })},
      {"zero units per em", edited("head", [](std::string& f, std::size_t at) { put16(f, at + 18, 0); })},
      {"no line height", edited("hhea", [](std::string& f, std::size_t at) { put32(f, at + 4, 0); })},
      {"more metrics than hmtx holds", edited("hhea", [](std::string& f, std::size_t at) { put16(f, at + 34, 0xFFFF); })},
      {"no metrics", edited("hhea", [](std::string& f, std::size_t at) { put16(f, at + 34, 0); })},
      {"a glyph beyond glyf", edited("loca", [&](std::string& f, std::size_t at) { put32(f, at + 40, glyf_length + 4); })},
      {"character maps of an unreadable format", edited("cmap", all_maps_format_2)},
      {"no cmap", renamed("cmap", "xmap")},
      {"no hmtx", renamed("hmtx", "xmtx")},
      {"no glyf and no CFF", renamed("glyf", "xlyf")},
      {"collection without fonts", collection_without_fonts},
      {"collection pointing outside", collection_pointing_outside},
      {"collection header cut short", std::string("ttcf\0\1\0\0\0\0\0\1", 12)},
  };
  for (const auto& c : cases) EXPECT_FALSE(check_font(c.data)) << c.name;
}

// Cut anywhere, a real font either fails the check or builds in the atlas:
// nothing that passes is left for the toolkit to stop on.
TEST(CheckFont, EveryCutOfARealFontIsRefusedOrBuilds) {
  const std::string font = font_bytes(kDejaVu);
  std::vector<std::size_t> cuts = {0, 1, 4, 11, 12, 13, 27, 28, 100, 1000, font.size() - 1, font.size() - 3,
                                   font.size() - 4};
  for (std::size_t i = 1; i < 64; ++i) cuts.push_back(font.size() * i / 64);
  int passed = 0;
  for (std::size_t cut : cuts) {
    const std::string piece = font.substr(0, cut);
    if (!check_font(piece)) continue;
    ++passed;
    EXPECT_TRUE(builds_in_atlas(piece)) << "a cut at " << cut << " of " << font.size() << " passed the check";
  }
  // Only cuts inside the last table's padding can keep every table whole.
  EXPECT_LE(passed, 3);
}

// What the check guards against: the toolkit stops the whole process on
// such a file instead of reporting it.
TEST(CheckFontDeathTest, TheToolkitAbortsOnWhatTheCheckRefuses) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(builds_in_atlas(std::string(4096, '\0')), "");
  EXPECT_DEATH(builds_in_atlas("this is not a font"), "");
}

}  // namespace
}  // namespace velmora::fonts
