#include "ui/fonts/fonts.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <map>

// Declarations only: the implementation is Debian's libstb, the same one
// Dear ImGui rasterises with.
#include <stb/stb_truetype.h>

namespace velmora::fonts {

namespace {

// The file's bytes with bounds: every read of the font's structure goes
// through here, before stb_truetype is trusted with it.
class Bytes {
 public:
  explicit Bytes(std::string_view data) : data_(reinterpret_cast<const unsigned char*>(data.data())), size_(data.size()) {}

  const unsigned char* data() const { return data_; }
  bool holds(std::uint64_t offset, std::uint64_t length) const { return offset <= size_ && length <= size_ - offset; }
  // Big-endian numbers at `offset`; the caller checked holds().
  std::uint32_t u16(std::uint64_t offset) const { return std::uint32_t{data_[offset]} << 8 | data_[offset + 1]; }
  std::uint32_t u32(std::uint64_t offset) const { return u16(offset) << 16 | u16(offset + 2); }
  std::string_view tag(std::uint64_t offset) const { return {reinterpret_cast<const char*>(data_ + offset), 4}; }

 private:
  const unsigned char* data_;
  std::uint64_t size_;
};

struct Table {
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
  std::uint32_t checksum = 0;  // as the directory records it
};

using Tables = std::map<std::string_view, Table>;

std::unexpected<std::string> bad(std::string why) { return std::unexpected(std::move(why)); }

// The font's table directory at `start`; every table inside the file. The
// first record of a tag counts, as in stb_truetype.
std::expected<Tables, std::string> read_directory(const Bytes& b, std::uint64_t start) {
  if (!b.holds(start, 12)) return bad("the table directory lies outside the file");
  const std::uint32_t count = b.u16(start + 4);
  if (count == 0) return bad("the font has no tables");
  if (!b.holds(start + 12, std::uint64_t{16} * count)) return bad("the table directory is cut short");
  Tables tables;
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint64_t record = start + 12 + std::uint64_t{16} * i;
    const Table t{b.u32(record + 8), b.u32(record + 12), b.u32(record + 4)};
    if (!b.holds(t.offset, t.length))
      return bad("table '" + std::string(b.tag(record)) + "' lies outside the file");
    tables.emplace(b.tag(record), t);
  }
  return tables;
}

// The table `tag` when it is there and at least `min_length` long.
std::expected<Table, std::string> table(const Tables& tables, std::string_view tag, std::uint64_t min_length) {
  auto it = tables.find(tag);
  // stb_truetype takes a table at offset 0 for a missing one.
  if (it == tables.end() || it->second.offset == 0) return bad("no '" + std::string(tag) + "' table");
  if (it->second.length < min_length) return bad("table '" + std::string(tag) + "' is too short");
  return it->second;
}

// The sum of a table's big-endian 32-bit words, the last one padded with
// zeros; in 'head' the file's checksum adjustment (bytes 8 to 11) counts as
// zero.
std::uint32_t checksum_of(const Bytes& b, std::string_view tag, const Table& t) {
  std::uint32_t sum = 0;
  const std::uint64_t whole = t.length / 4 * 4;
  for (std::uint64_t i = 0; i < whole; i += 4)
    if (!(tag == "head" && i == 8)) sum += b.u32(t.offset + i);
  std::uint32_t last = 0;
  for (std::uint64_t i = whole; i < t.length; ++i) last |= std::uint32_t{b.data()[t.offset + i]} << (24 - 8 * (i - whole));
  return sum + last;
}

// Damage anywhere in the tables that stb_truetype reads (a flipped byte in a
// glyph outline can make it read outside the file or stop the process)
// shows as a checksum that no longer matches.
std::expected<void, std::string> check_sums(const Bytes& b, const Tables& tables) {
  for (std::string_view tag : {"cmap", "head", "hhea", "hmtx", "maxp", "loca", "glyf", "CFF "}) {
    auto it = tables.find(tag);
    if (it != tables.end() && checksum_of(b, tag, it->second) != it->second.checksum)
      return bad("the checksum of table '" + std::string(tag) + "' does not match");
  }
  return {};
}

// The tables that opening the font and laying out glyphs read at fixed
// places: their presence and lengths.
std::expected<void, std::string> check_tables(const Bytes& b, const Tables& tables) {
  auto cmap = table(tables, "cmap", 4);
  if (!cmap) return bad(cmap.error());
  if (cmap->length < 4 + std::uint64_t{8} * b.u16(cmap->offset + 2)) return bad("the 'cmap' table is cut short");
  auto head = table(tables, "head", 54);
  if (!head) return bad(head.error());
  if (b.u32(head->offset + 12) != 0x5F0F3CF5) return bad("the 'head' table lacks its magic number");
  // Glyphs are scaled by the units per em and by the line height.
  const std::uint32_t units_per_em = b.u16(head->offset + 18);
  if (units_per_em < 16 || units_per_em > 16384) return bad("units per em out of range");
  auto hhea = table(tables, "hhea", 36);
  if (!hhea) return bad(hhea.error());
  const auto ascender = static_cast<std::int16_t>(b.u16(hhea->offset + 4));
  const auto descender = static_cast<std::int16_t>(b.u16(hhea->offset + 6));
  if (ascender <= descender) return bad("no line height (ascender not above descender)");
  auto hmtx = table(tables, "hmtx", 0);
  if (!hmtx) return bad(hmtx.error());
  std::uint32_t glyphs = 0xFFFF;  // stb_truetype's count without a 'maxp' table
  if (tables.contains("maxp")) {
    auto maxp = table(tables, "maxp", 6);
    if (!maxp) return bad(maxp.error());
    glyphs = b.u16(maxp->offset + 4);
  }
  // A width and side bearing for each of the first glyphs, then side
  // bearings alone for the rest.
  const std::uint32_t long_metrics = b.u16(hhea->offset + 34);
  const std::uint64_t metrics_needed =
      std::uint64_t{4} * long_metrics + (glyphs > long_metrics ? std::uint64_t{2} * (glyphs - long_metrics) : 0);
  if (long_metrics == 0 || hmtx->length < metrics_needed) return bad("the 'hmtx' table is cut short");
  if (!tables.contains("glyf")) {
    // Outlines in CFF: their inner structure is left to stb_truetype.
    auto cff = table(tables, "CFF ", 1);
    if (!cff) return bad("neither 'glyf' nor 'CFF ' outlines");
    return {};
  }
  auto glyf = table(tables, "glyf", 0);
  if (!glyf) return bad(glyf.error());
  const bool long_offsets = b.u16(head->offset + 50) != 0;
  auto loca = table(tables, "loca", (std::uint64_t{glyphs} + 1) * (long_offsets ? 4 : 2));
  if (!loca) return bad(loca.error());
  for (std::uint64_t g = 0; g <= glyphs; ++g) {
    const std::uint64_t at = long_offsets ? b.u32(loca->offset + 4 * g) : std::uint64_t{b.u16(loca->offset + 2 * g)} * 2;
    if (at > glyf->length) return bad("glyph " + std::to_string(g) + " lies outside the 'glyf' table");
  }
  return {};
}

// The least length of a character map of `format` at `at` whose header
// lies inside the table (its counts decide the rest); none for a format
// that stb_truetype cannot look glyphs up in (it stops the process on one).
std::optional<std::uint64_t> map_length_needed(const Bytes& b, std::uint32_t format, std::uint64_t at) {
  switch (format) {
    case 0: return 6 + 256;
    case 4: return 16 + std::uint64_t{4} * (b.u16(at + 6) / 2);
    case 6: return 10 + std::uint64_t{2} * b.u16(at + 8);
    case 12:
    case 13: return 16 + std::uint64_t{12} * b.u32(at + 12);
    default: return std::nullopt;
  }
}

// The character map that stb_truetype chose lies inside 'cmap', with the
// arrays that looking glyphs up walks.
std::expected<void, std::string> check_index_map(const Bytes& b, const Table& cmap, std::uint64_t at) {
  const std::uint64_t end = cmap.offset + cmap.length;
  auto inside = [&](std::uint64_t length) { return at >= cmap.offset && at <= end && length <= end - at; };
  if (!inside(4)) return bad("the character map lies outside the 'cmap' table");
  const std::uint32_t format = b.u16(at);
  // The header up to the counts that map_length_needed reads.
  const std::uint64_t header = format == 12 || format == 13 ? 16 : format == 4 || format == 6 ? 10 : 4;
  if (!inside(header)) return bad("the character map is cut short");
  const auto needed = map_length_needed(b, format, at);
  if (!needed) return bad("a character map of format " + std::to_string(format) + ", which stb_truetype cannot read");
  if (!inside(*needed)) return bad("the character map is cut short");
  return {};
}

}  // namespace

std::expected<void, std::string> check_font(std::string_view data) {
  if (data.empty()) return bad("the file is empty");
  // stb_truetype and the toolkit count bytes in int.
  if (data.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) return bad("the file is too large");
  const Bytes b(data);
  // What stbtt_GetFontOffsetForIndex reads: a signature, and for a
  // collection its version, count and first offset.
  if (!b.holds(0, 12)) return bad("the file is too short for a font");
  if (b.tag(0) == "ttcf" && !b.holds(0, 16)) return bad("the font collection header is cut short");
  const int start = stbtt_GetFontOffsetForIndex(b.data(), 0);
  if (start < 0) return bad("not a font file");

  auto tables = read_directory(b, static_cast<std::uint64_t>(start));
  if (!tables) return bad(tables.error());
  if (auto checked = check_tables(b, *tables); !checked) return checked;
  if (auto summed = check_sums(b, *tables); !summed) return summed;

  stbtt_fontinfo info{};
  if (!stbtt_InitFont(&info, b.data(), start)) return bad("stb_truetype cannot open the font");
  return check_index_map(b, tables->at("cmap"), static_cast<std::uint64_t>(info.index_map));
}

FaceFiles choose_faces(std::span<const platform::FontPair> candidates,
                       const std::function<bool(const fs::path&)>& usable) {
  FaceFiles faces;
  for (const auto& pair : candidates) {
    if (!faces.regular && usable(pair.regular)) faces.regular = pair.regular;
    if (!faces.bold) {
      if (usable(pair.bold)) faces.bold = pair.bold;
      else if (usable(pair.regular)) faces.bold = pair.regular;
    }
    if (faces.regular && faces.bold) break;
  }
  return faces;
}

UiFonts read_ui_fonts(std::span<const platform::FontPair> candidates, std::vector<fs::path> fallback_candidates) {
  // Each file is read and checked once; a usable one keeps its bytes.
  std::map<fs::path, std::optional<std::string>> files;
  auto usable = [&](const fs::path& path) {
    auto [it, added] = files.try_emplace(path);
    if (added) {
      auto data = platform::read_file(path);
      if (data && check_font(*data)) it->second = std::move(*data);
    }
    return it->second.has_value();
  };
  const FaceFiles faces = choose_faces(candidates, usable);
  auto take = [&](const std::optional<fs::path>& path) -> std::optional<FontFile> {
    if (!path) return std::nullopt;
    return FontFile{*path, *files.at(*path)};
  };
  return UiFonts{take(faces.regular), take(faces.bold), std::move(fallback_candidates), {}};
}

std::vector<FontFile> read_fallback_fonts(std::span<const fs::path> candidates) {
  std::vector<FontFile> out;
  for (const fs::path& path : candidates) {
    if (std::any_of(out.begin(), out.end(), [&](const FontFile& f) { return f.path == path; })) continue;
    auto data = platform::read_file(path);
    if (data && check_font(*data)) out.push_back(FontFile{path, std::move(*data)});
  }
  return out;
}

}  // namespace velmora::fonts
