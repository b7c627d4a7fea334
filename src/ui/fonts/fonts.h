// The font files of the window: which file each face (regular, bold) comes
// from, and the check that a file holds a font the toolkit's rasteriser
// (stb_truetype, which Dear ImGui links) can take. A damaged file is passed
// over exactly like a missing one; the toolkit itself would stop the process
// on it. Nothing here needs a window or the toolkit.
//
// Pure functions, safe on any thread; read_ui_fonts reads files.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"

namespace velmora::fonts {

namespace fs = std::filesystem;

// Nothing when `data` is a TrueType or OpenType font (or a collection, of
// which the first font counts) that stb_truetype can open and draw from;
// otherwise what is wrong, in English, for tests and diagnostics. Checked
// before stb_truetype is trusted with the bytes: the file is not empty; its
// table directory and every table it lists lie inside the file; the tables
// stb_truetype reads (cmap, head, hhea, hmtx, maxp, and glyf with loca or
// CFF) are there, long enough for the counts they give, and match their
// checksums, so damage anywhere in them is caught; 'head' has its magic
// number and a sane units-per-em, 'hhea' a line height; every glyph lies
// inside 'glyf'; stbtt_InitFont accepts the font and the character map it
// picks lies inside 'cmap' in a format it can read. A font crafted to pass
// all this with consistent checksums (inner CFF structures, glyph outlines)
// is not walked further: the check is for damaged files, not hostile ones.
std::expected<void, std::string> check_font(std::string_view data);

// Which file each face comes from; none: the toolkit's built-in font.
struct FaceFiles {
  std::optional<fs::path> regular;
  std::optional<fs::path> bold;
};

// Chooses the faces from `candidates` (best first, as
// platform::ui_font_candidates gives them), each face on its own:
// - regular: the first candidate's regular file that is usable;
// - bold: the first candidate whose bold file is usable, or failing that
//   whose regular file is (text in bold then shows in that regular face,
//   before any later candidate's fonts).
// `usable` tells whether a file exists and holds a usable font.
FaceFiles choose_faces(std::span<const platform::FontPair> candidates,
                       const std::function<bool(const fs::path&)>& usable);

// A font file's bytes, as the toolkit gets them.
struct FontFile {
  fs::path path;
  std::string data;
};

// The fonts the window registers.
struct UiFonts {
  std::optional<FontFile> regular;
  std::optional<FontFile> bold;  // may hold the same file as regular
  // Faces for the characters the two above lack (symbols, other scripts),
  // best first: the files to try, and those read (read_fallback_fonts) once
  // a text needs them.
  std::vector<fs::path> fallback_candidates;
  std::vector<FontFile> fallbacks;
};

// Reads the candidates' files (each at most once), keeps those that
// check_font accepts and chooses with choose_faces. A missing, unreadable
// or damaged file is passed over without a report.
// The fallback candidates are only named, not read.
UiFonts read_ui_fonts(std::span<const platform::FontPair> candidates,
                      std::vector<fs::path> fallback_candidates = {});

// The usable files of `candidates` in their order, each read once; missing,
// unreadable or damaged ones are passed over without a report.
std::vector<FontFile> read_fallback_fonts(std::span<const fs::path> candidates);

}  // namespace velmora::fonts
