#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/platform.h"
#include "support/fixtures.h"

namespace velmora::platform {
namespace {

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

// Appending in place must give what joining a second path gives, also to a
// path that held a longer or a shorter one before.
TEST(AppendUtf8, EqualsJoiningThePathThatTheTextNames) {
  const std::vector<std::string> bases = {"", "/", "/game", "/game/", "game/sub", ".", "/a//b",
                                          "/games/Дровника/" + std::string(40, 'x')};
  const std::vector<std::string> rels = {"a", "data/maps/x.pak", "Данные/Файл.txt", std::string(200, 'y') + "/z"};
  fs::path reused = "/left/over/from/before/with/many/components";
  for (const std::string& base : bases) {
    for (const std::string& rel : rels) {
      const fs::path expected = fs::path(base) / path_from_utf8(rel);
      reused = base;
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
