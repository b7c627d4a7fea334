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

#include "platform/platform.h"

namespace velmora::fonts {

namespace fs = std::filesystem;

// Nothing when `data` is a TrueType or OpenType font (or a collection, of
// which the first font counts) that stb_truetype can open; otherwise what is
// wrong, in English, for tests and diagnostics. Checked before the font's
// tables are trusted: the file is not empty, its table directory and every
// table it lists lie inside the file, the tables read when the font is opened
// (cmap, head, hhea, hmtx, maxp, and glyf with loca or CFF) are there and long
// enough, and stbtt_InitFont accepts the font. Glyph outlines themselves are
// not walked: the check catches empty, foreign and truncated files, not a
// font crafted to pass it.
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
};

// Reads the candidates' files (each at most once), keeps those that
// check_font accepts and chooses with choose_faces. A missing, unreadable
// or damaged file is passed over without a report.
UiFonts read_ui_fonts(std::span<const platform::FontPair> candidates);

}  // namespace velmora::fonts
