// Starting the launcher again after an update, without a window: a small
// script stands in for the launcher and writes down where and how it was
// started.
#include "selfupdate/selfupdate.h"

#include <gtest/gtest.h>

#include "config/config.h"
#include "support/fixtures.h"
#include "support/process.h"

namespace velmora::selfupdate {
namespace {

using namespace std::chrono_literals;
using fixtures::read_file;
using fixtures::TempDir;
using fixtures::write_file;

TEST(RestartFolder, IsTheExecutablesFolderOrTheCurrentOne) {
  EXPECT_EQ(restart_folder("/opt/velmora/velmora-launcher"), fs::path("/opt/velmora"));
  EXPECT_EQ(restart_folder("bin/velmora-launcher"), fs::path("bin"));
  EXPECT_EQ(restart_folder("velmora-launcher"), fs::path("."));
}

TEST(RestartLauncher, StartsTheExecutableInItsFolderWithoutArguments) {
  TempDir dir;
  const fs::path app = dir / "app";
  const fs::path script = app / "launcher.sh";
  // Records its working folder and its argument count, then ends.
  write_file(script, "#!/bin/sh\n{ pwd -P; echo \"$#\"; } > started.tmp && mv started.tmp started.txt\n");
  fs::permissions(script, fs::perms::owner_all);

  struct Case {
    const char* name;
    fs::path exe;
    fs::path cwd;
  };
  for (const Case& c : {Case{"full path, started from elsewhere", script, dir.path()},
                        Case{"bare file name", "launcher.sh", app}}) {
    SCOPED_TRACE(c.name);
    fs::remove(app / "started.txt");
    fixtures::ScopedCurrentPath cwd(c.cwd);

    auto started = restart_launcher(c.exe);

    ASSERT_TRUE(started) << started.error();
    ASSERT_TRUE(fixtures::eventually([&] { return fs::exists(app / "started.txt"); }, 10s));
    EXPECT_EQ(read_file(app / "started.txt"), app.string() + "\n0\n");
  }
}

// After an update the launcher starts again from the path it was started
// from, which holds the new release now, and not from the file the old
// process still runs from (its ".old", or no name at all). The stand-in
// launcher swaps the new release in for its own file and restarts the way
// the window does.
TEST(RestartLauncher, AfterAnUpdateStartsTheNewReleaseFromTheLaunchersPath) {
  TempDir dir;
  const fs::path app = dir / "app";
  const fs::path exe = app / "velmora-launcher";
  fs::create_directories(app);
  fs::copy_file(VELMORA_SWAP_PROBE, exe);
  // The new release notes the path it was started as.
  const fs::path update = with_suffix(exe, ".update");
  const std::string release = "#!/bin/sh\necho \"$0\" > started.tmp && mv started.tmp started.txt\n";
  write_file(update, release);
  fs::permissions(update, fs::perms::owner_all);

  const auto probe = fixtures::run({exe.string(), "swap"});

  ASSERT_EQ(probe.code, 0) << probe.err;
  ASSERT_TRUE(fixtures::eventually([&] { return fs::exists(app / "started.txt"); }, 10s))
      << "the new release did not start";
  EXPECT_EQ(read_file(app / "started.txt"), exe.string() + "\n");
  EXPECT_EQ(read_file(exe), release);
}

TEST(RestartLauncher, FailuresGiveTheNoticeText) {
  const std::error_code unknown = std::make_error_code(std::errc::no_such_file_or_directory);
  EXPECT_EQ(restart_launcher(std::unexpected(unknown)).error(), platform::describe_error(unknown));

  TempDir dir;
  EXPECT_EQ(restart_launcher(dir / "gone").error(),
            "Не удалось перезапустить лаунчер: " + platform::describe_error(unknown));
}

}  // namespace
}  // namespace velmora::selfupdate
