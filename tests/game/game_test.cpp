#include "game/game.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "logging/logging.h"
#include "platform/platform.h"
#include "support/fixtures.h"

namespace velmora {
namespace {

using fixtures::read_file;
using fixtures::write_file;
namespace fs = std::filesystem;

class GameTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(game);
    ASSERT_TRUE(logging::install_file_logger(log));
  }

  std::string log_text() const { return platform::read_file(log).value_or(""); }

  fixtures::TempDir dir;
  const fs::path game = dir / "Game Folder";
  const fs::path log = dir / "launcher.log";
};

TEST_F(GameTest, StartsTheClientInItsFolderWithoutArguments) {
  // The stand-in client writes its working folder and argument count.
  const fs::path exe = client_exe_path(game);
  EXPECT_EQ(exe, game / "Drovnika.exe");
  write_file(exe, "#!/bin/sh\necho \"$(pwd -P) $#\" > started.txt.tmp\nmv started.txt.tmp started.txt\n");
  fs::permissions(exe, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);

  ASSERT_TRUE(start_game(game));
  EXPECT_NE(log_text().find(" [INFO] starting " + exe.string() + "\n"), std::string::npos) << log_text();

  const fs::path marker = game / "started.txt";
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!fs::exists(marker) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_TRUE(fs::exists(marker)) << "the client did not run";
  EXPECT_EQ(read_file(marker), fs::canonical(game).string() + " 0\n");
}

TEST_F(GameTest, MissingClientIsNotStartedNorLogged) {
  const std::string expected = "Не найден Drovnika.exe в папке «" + game.string() + "»";
  auto none = start_game(game);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().text(), expected);

  fs::create_directories(game / "Drovnika.exe");
  auto folder = start_game(game);
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().text(), expected);
  EXPECT_EQ(log_text(), "");
}

TEST_F(GameTest, RefusedStartIsAnOtherError) {
  const fs::path exe = client_exe_path(game);
  write_file(exe, "not a program");
  fs::permissions(exe, fs::perms::owner_read | fs::perms::owner_write);

  auto r = start_game(game);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is(LauncherError::Kind::Other));
  const std::string prefix = "Не удалось запустить игру: ";
  EXPECT_EQ(r.error().text().substr(0, prefix.size()), prefix);
  EXPECT_GT(r.error().text().size(), prefix.size()) << "the system's reason follows";
  EXPECT_NE(log_text().find(" [INFO] starting " + exe.string() + "\n"), std::string::npos)
      << "the record comes before the attempt";
}

TEST(ClientExe, ExistsOnlyAsARegularFile) {
  fixtures::TempDir dir;
  EXPECT_FALSE(client_exe_exists(dir.path()));
  EXPECT_FALSE(client_exe_exists(dir / "no such folder"));

  fs::create_directories(dir / "folder" / "Drovnika.exe");
  EXPECT_FALSE(client_exe_exists(dir / "folder"));

  write_file(dir / "file" / "Drovnika.exe", "MZ");
  EXPECT_TRUE(client_exe_exists(dir / "file"));

  fs::create_directories(dir / "link");
  fs::create_symlink(dir / "file" / "Drovnika.exe", dir / "link" / "Drovnika.exe");
  EXPECT_TRUE(client_exe_exists(dir / "link")) << "links are followed";

  fs::create_directories(dir / "dangling");
  fs::create_symlink(dir / "gone.exe", dir / "dangling" / "Drovnika.exe");
  EXPECT_FALSE(client_exe_exists(dir / "dangling"));
}

}  // namespace
}  // namespace velmora
