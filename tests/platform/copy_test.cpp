#include <gtest/gtest.h>

#include <string>

#include "platform/platform.h"
#include "support/fixtures.h"

namespace velmora::platform {
namespace {

using fixtures::write_file;

// Bytes that depend on their position, so a shifted or repeated block shows.
std::string pattern(std::size_t size) {
  std::string s(size, '\0');
  for (std::size_t i = 0; i < size; ++i) s[i] = static_cast<char>(i * 7 + i / 4093);
  return s;
}

TEST(CopyFileFlushed, CopiesAllBytesOverWhateverTheTargetHeld) {
  fixtures::TempDir dir;
  struct Case {
    std::string from;
    std::string old_target;  // empty: no target yet
  };
  const Case cases[] = {
      {"", ""},
      {"x", ""},
      {pattern(3 * 1024 * 1024 + 17), ""},   // a few megabytes, not a round number
      {"short", pattern(100'000)},            // a longer old target is cut
      {pattern(70'000), "old"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.from.size());
    write_file(dir / "from", c.from);
    std::error_code ec;
    fs::remove(dir / "to", ec);
    if (!c.old_target.empty()) write_file(dir / "to", c.old_target);
    EXPECT_FALSE(copy_file_flushed(dir / "from", dir / "to"));
    EXPECT_TRUE(fixtures::read_file(dir / "to") == c.from);
    EXPECT_TRUE(fixtures::read_file(dir / "from") == c.from);
  }
}

TEST(CopyFileFlushed, MissingSourceOrAFolderIsAnError) {
  fixtures::TempDir dir;
  EXPECT_TRUE(is_not_found(copy_file_flushed(dir / "missing", dir / "to")));
  EXPECT_FALSE(metadata(dir / "to")) << "nothing is created for a source that is not there";
#ifdef _WIN32
  // Windows refuses to open a folder as a file.
  EXPECT_TRUE(is_access_denied(copy_file_flushed(dir.path(), dir / "to")));
#else
  EXPECT_EQ(copy_file_flushed(dir.path(), dir / "to"), std::errc::is_a_directory);
#endif
  EXPECT_FALSE(metadata(dir / "to"));
  write_file(dir / "from", "x");
  EXPECT_TRUE(copy_file_flushed(dir / "from", dir / "no such folder" / "to"));
}

}  // namespace
}  // namespace velmora::platform
