// The start-up removal of what a self-update leaves next to the executable,
// and the repair of a swap that was cut short.
#include "selfupdate/cleanup.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "config/config.h"
#include "support/fixtures.h"

namespace velmora::selfupdate {
namespace {

using fixtures::read_file;
using fixtures::TempDir;
using fixtures::write_file;
namespace fs = std::filesystem;

TEST(UpdateLeftovers, AreRemovedWhateverIsThereAndFailuresAreIgnored) {
  struct Case {
    const char* name;
    bool old_file;
    bool old_is_folder;  // cannot be deleted as a file
    bool update;
  };
  for (const Case& c : {Case{"nothing", false, false, false}, Case{"only .old", true, false, false},
                        Case{"only .update", false, false, true}, Case{"both", true, false, true},
                        Case{".old undeletable", false, true, true}}) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path exe = dir / "velmora-launcher";
    write_file(exe, "new release");
    if (c.old_file) write_file(with_suffix(exe, ".old"), "previous release");
    if (c.old_is_folder) write_file(with_suffix(exe, ".old") / "inside", "x");
    if (c.update) write_file(with_suffix(exe, ".update"), "half a download");

    remove_update_leftovers(exe);

    EXPECT_EQ(fs::exists(with_suffix(exe, ".old")), c.old_is_folder);
    EXPECT_FALSE(fs::exists(with_suffix(exe, ".update")));
    EXPECT_EQ(read_file(exe), "new release");
  }
}

// A swap cut short between its two moves leaves no executable: the verified
// new release goes in its place, else the previous one; the leftovers go
// only once there is an executable again.
TEST(UpdateLeftovers, AMissingExecutableIsPutBackFirst) {
  struct Case {
    const char* name;
    std::optional<std::string> old_file;
    std::optional<std::string> update;
    std::optional<std::string> exe_after;
  };
  const Case cases[] = {
      {"both left", "previous release", "new release", "new release"},
      {"only .update", std::nullopt, "new release", "new release"},
      {"only .old", "previous release", std::nullopt, "previous release"},
      {"nothing to put back", std::nullopt, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path exe = dir / "velmora-launcher";
    if (c.old_file) write_file(with_suffix(exe, ".old"), *c.old_file);
    if (c.update) write_file(with_suffix(exe, ".update"), *c.update);

    remove_update_leftovers(exe);

    EXPECT_EQ(fs::exists(exe), c.exe_after.has_value());
    if (c.exe_after) {
      EXPECT_EQ(read_file(exe), *c.exe_after);
    }
    EXPECT_FALSE(fs::exists(with_suffix(exe, ".old")));
    EXPECT_FALSE(fs::exists(with_suffix(exe, ".update")));
  }
}

TEST(RestoreMissingExecutable, LeavesAnExecutableInPlaceAlone) {
  TempDir dir;
  const fs::path exe = dir / "velmora-launcher";
  write_file(exe, "running release");
  write_file(with_suffix(exe, ".update"), "new release");
  write_file(with_suffix(exe, ".old"), "previous release");

  ASSERT_TRUE(restore_missing_executable(exe));

  EXPECT_EQ(read_file(exe), "running release");
  EXPECT_EQ(read_file(with_suffix(exe, ".update")), "new release");
  EXPECT_EQ(read_file(with_suffix(exe, ".old")), "previous release");
}

}  // namespace
}  // namespace velmora::selfupdate
