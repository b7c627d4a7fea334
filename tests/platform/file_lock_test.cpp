// FileLock: one holder at a time, whichever open of the file asks. (That the
// system drops the lock of a killed process is shown with two real launcher
// processes in tests/fullinstall/cli_test.cpp.)
#include <gtest/gtest.h>

#include "platform/platform.h"
#include "support/fixtures.h"

namespace velmora::platform {
namespace {

TEST(FileLock, OneHolderAtATimeUntilItLetsGo) {
  fixtures::TempDir dir;
  const fs::path path = dir / "lock";
  {
    auto first = FileLock::try_lock(path);
    ASSERT_TRUE(first) << describe_error(first.error());
    EXPECT_TRUE(first->is_locked());
    auto meta = metadata(path);
    ASSERT_TRUE(meta) << "the file is made when missing";
    EXPECT_TRUE(meta->is_file);
    EXPECT_EQ(meta->size, 0u);

    // Another open of the same file, in the same process, is refused
    // without waiting, and with an error of its own kind.
    auto second = FileLock::try_lock(path);
    ASSERT_FALSE(second);
    EXPECT_TRUE(is_held_elsewhere(second.error())) << describe_error(second.error());
    EXPECT_FALSE(is_not_found(second.error()));

    // A lock moves with its object; the moved-from one holds nothing.
    FileLock moved = std::move(*first);
    EXPECT_TRUE(moved.is_locked());
    EXPECT_FALSE(first->is_locked());
    EXPECT_FALSE(FileLock::try_lock(path));
  }
  // Released with its object; the file stays, and serves the next holder.
  auto again = FileLock::try_lock(path);
  ASSERT_TRUE(again) << describe_error(again.error());
  EXPECT_TRUE(metadata(path));

  // A lock on another file does not conflict.
  EXPECT_TRUE(FileLock::try_lock(dir / "other"));
}

TEST(FileLock, AFileWithContentServesAndIsLeftAlone) {
  fixtures::TempDir dir;
  fixtures::write_file(dir / "lock", "kept");
  {
    auto lock = FileLock::try_lock(dir / "lock");
    ASSERT_TRUE(lock) << describe_error(lock.error());
  }
  EXPECT_EQ(fixtures::read_file(dir / "lock"), "kept");
}

TEST(FileLock, AMissingFolderIsNotFound) {
  fixtures::TempDir dir;
  auto lock = FileLock::try_lock(dir / "no such folder" / "lock");
  ASSERT_FALSE(lock);
  EXPECT_TRUE(is_not_found(lock.error())) << describe_error(lock.error());
  EXPECT_FALSE(is_held_elsewhere(lock.error()));
  EXPECT_FALSE(metadata(dir / "no such folder"));
}

}  // namespace
}  // namespace velmora::platform
