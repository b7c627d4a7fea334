// The start-up removal of what a self-update leaves next to the executable.
#include "selfupdate/cleanup.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace velmora::selfupdate
