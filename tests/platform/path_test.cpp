#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/platform.h"
#include "support/fixtures.h"

namespace velmora::platform {
namespace {

#ifndef _WIN32
// The general rule, worked out the long way: absolute, then lexically
// normalised. full_path may skip both for a path already in that form, but
// must never answer differently.
fs::path absolute_normal(const fs::path& path) {
  std::error_code ec;
  fs::path abs = fs::absolute(path, ec);
  if (ec) abs = path;
  return abs.lexically_normal();
}

TEST(FullPath, AgreesWithAbsoluteThenNormalOnEveryForm) {
  fixtures::TempDir dir;
  fixtures::ScopedCurrentPath cwd(dir.path());  // relative forms resolve below a known folder
  const std::vector<std::string> paths = {
      // Already absolute and normal: the short way.
      "/a", "/a/b/c.txt", "/games/Drovnika/Data/Pack_0A/Tile_00042.Dds", "/.hidden", "/a/.b", "/a/..b", "/a/b..",
      "/a/...", "/a/b./c", "/a/.../b", "/ИГРЫ/Файл.bin", "/a\xFF" "b/c", "/with space/x y", "/a:b/c",
      // Anything else: the long way.
      "", "/", "//", "///", "//a", "/a//b", "/a/b/", "/a/b//", "/.", "/..", "/./a", "/../a", "/a/.", "/a/..",
      "/a/./b", "/a/../b", "/a/b/../../..", "/a/b/.", "a", "a/b", "./a", "../a", ".", "..", "a/../..", "a/",
      "a//b"};
  for (const std::string& text : paths) {
    const fs::path path(text);
    const fs::path expected = absolute_normal(path);
    const fs::path got = full_path(path);
    EXPECT_EQ(got.native(), expected.native()) << "«" << text << "»";
    EXPECT_EQ(got, expected) << "«" << text << "»";
    EXPECT_EQ(full_path_text(path), path_text(expected)) << "«" << text << "»";
  }
}
#else
// Windows resolves a path the way GetFullPathNameW does: against the
// current folder (and its drive for a path that starts at a root), with
// "\\" as the separator, "." and ".." and repeated separators removed.
TEST(FullPath, ResolvesEveryFormTheWindowsWay) {
  fixtures::TempDir dir;
  fixtures::ScopedCurrentPath cwd(dir.path());
  const std::string here = path_text(dir.path());
  const std::string drive = here.substr(0, 2);  // "C:"
  const std::string parent = here.substr(0, here.rfind('\\'));
  const std::vector<std::pair<std::string, std::string>> cases = {
      // Already absolute and normal: given back as it is.
      {"C:\\a", "C:\\a"},
      {"C:\\a\\b\\c.txt", "C:\\a\\b\\c.txt"},
      {"C:\\ИГРЫ\\Дровника\\Файл.bin", "C:\\ИГРЫ\\Дровника\\Файл.bin"},
      {"C:\\with space\\x y", "C:\\with space\\x y"},
      {"C:\\a\\.hidden", "C:\\a\\.hidden"},
      {"\\\\server\\share\\x", "\\\\server\\share\\x"},
      // Anything else.
      {"C:/a/b", "C:\\a\\b"},
      {"C:\\a\\.\\b\\..\\c", "C:\\a\\c"},
      {"C:\\a\\\\b", "C:\\a\\b"},
      {"C:\\a\\b\\..\\..\\..", "C:\\"},
      {"\\a\\b", drive + "\\a\\b"},
      {"a", here + "\\a"},
      {"a/b", here + "\\a\\b"},
      {"./a", here + "\\a"},
      {"..\\a", parent + "\\a"},
      {".", here},
      {"", here},
  };
  for (const auto& [text, expected] : cases) {
    const fs::path path = path_from_utf8(text);
    EXPECT_EQ(path_text(full_path(path)), expected) << "«" << text << "»";
    EXPECT_EQ(full_path_text(path), expected) << "«" << text << "»";
  }
}
#endif

// Appending in place must give what joining a second path gives, also to a
// path that held a longer or a shorter one before.
TEST(AppendUtf8, EqualsJoiningThePathThatTheTextNames) {
  const std::vector<std::string> bases = {"", "/", "/game", "/game/", "game/sub", ".", "/a//b",
                                          "/games/Дровника/" + std::string(40, 'x')};
  const std::vector<std::string> rels = {"a", "data/maps/x.pak", "Данные/Файл.txt", std::string(200, 'y') + "/z"};
  fs::path reused = "/left/over/from/before/with/many/components";
  for (const std::string& base : bases) {
    for (const std::string& rel : rels) {
      fs::path relative = path_from_utf8(rel);
      relative.make_preferred();  // "/" in the text is a separator
      const fs::path expected = path_from_utf8(base) / relative;
      reused = path_from_utf8(base);
      append_utf8(reused, rel);
      EXPECT_EQ(reused.native(), expected.native()) << base << " + " << rel;
      EXPECT_EQ(reused, expected) << base << " + " << rel;
      EXPECT_EQ(std::vector<fs::path>(reused.begin(), reused.end()),
                std::vector<fs::path>(expected.begin(), expected.end()))
          << base << " + " << rel;
    }
  }
}

}  // namespace
}  // namespace velmora::platform
