// The launcher's window end to end: the real launcher on a virtual X server
// against a dev server on a loop-back address, looked at through its pixels
// and driven by pointer clicks at the places where its layout puts things.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "hashing/hashing.h"
#include "patch/patch.h"
#include "window/window_fixture.h"

namespace velmora::window_testing {
namespace {

class PlayingWindow : public LauncherWindow {
 protected:
  // Starts the launcher, clicks "ИГРАТЬ" and waits for the stand-in game.
  std::unique_ptr<Process> play_until_the_game_starts() {
    auto launcher = start_and_wait();
    if (!launcher) return nullptr;
    EXPECT_TRUE(logged("started; client folder: Some(")) << log();
    click(kMainButtonCentre);
    EXPECT_TRUE(eventually_logged("task Play started")) << log();
    // The stand-in game creates its marker and then writes into it: wait
    // for the whole line, not for the file.
    if (!eventually([&] { return read_file(marker()) == "started\n"; }, kDeadline)) {
      ADD_FAILURE() << "the game did not start\n" << log();
      return nullptr;
    }
    EXPECT_TRUE(logged("task Play finished in ")) << log();
    return launcher;
  }
};

// The panels' fills, the header line and the main button in their places.
TEST_F(LauncherWindow, PanelsHaveTheirColoursInTheirPlaces) {
  auto launcher = start_and_wait();
  ASSERT_TRUE(launcher);
  shot("idle");
  for (const Spot& spot : {kSidePanelMargin, kNewsMargin, kHeaderFill})
    EXPECT_EQ(pixel(spot.x, spot.y), spot.colour) << spot.what << " at " << spot.x << "," << spot.y;

  // Below the header a line exactly 2 high in dark red, in the central part
  // and over the side panel alike.
  for (int x : {300, 800}) {
    const auto colours = column(x, 40, 140);
    ASSERT_EQ(colours.size(), 101u);
    std::ostringstream rows;
    int first = -1, count = 0;
    for (std::size_t i = 0; i < colours.size(); ++i) {
      rows << (40 + i) << ":" << colours[i] << " ";
      if (colours[i] != rgb::kHeaderLine) continue;
      if (first < 0) first = static_cast<int>(i);
      ++count;
    }
    EXPECT_EQ(count, 2) << "x " << x << ": " << rows.str();
    if (count == 2) {
      EXPECT_EQ(colours[first + 1], rgb::kHeaderLine) << "the line is not contiguous: " << rows.str();
    }
  }
  close_and_expect_exit(*launcher);
}

// "ИГРАТЬ" on a folder with one stale and one missing overlay file: the Play
// task repairs both, then the game starts and, with after_launch "nothing",
// the window stays.
TEST_F(PlayingWindow, MainButtonRepairsTheFolderAndStartsTheGame) {
  write_file(root / "overlay" / "data" / "settings.ini", "[overlay]\nquality = high\n");
  write_file(game / "data" / "settings.ini", "[stock]\n");
  auto launcher = play_until_the_game_starts();
  ASSERT_TRUE(launcher);
  EXPECT_TRUE(logged(" s: Synced { report: SyncReport { checked: 2, downloaded: 2, ")) << log();
  EXPECT_EQ(read_file(game / "data" / "readme.txt"), read_file(root / "overlay" / "data" / "readme.txt"));
  EXPECT_EQ(read_file(game / "data" / "settings.ini"), read_file(root / "overlay" / "data" / "settings.ini"));
  shot("after-play");

  // The window is still there and the launcher still runs.
  EXPECT_EQ(tool("find").code, 0);
  EXPECT_FALSE(launcher->wait(std::chrono::seconds(0)).has_value());
  EXPECT_FALSE(logged("launcher closed")) << log();
  close_and_expect_exit(*launcher);
  EXPECT_TRUE(logged("[INFO] launcher closed\n")) << log();
}

// The same with a manifest that offers a patch from the folder's version of
// a file: only the patch travels.
TEST_F(PlayingWindow, MainButtonRepairsAFileByItsPatch) {
  std::string v1;
  for (int i = 0; v1.size() < 200'000; ++i) v1 += "[section " + std::to_string(i * 7919 % 100'003) + "]\n";
  std::string v2 = v1;
  v2.replace(v2.size() / 2, 6, "[NEW ]");
  write_file(game / "data" / "settings.ini", v1);
  write_file(root / "overlay" / "data" / "settings.ini", v2);
  const std::string patch_bytes = patch::make(v1, v2, 3).value();
  write_file(root / "overlay" / "patches" / "settings.zst", patch_bytes);
  auto digest = [&](const fs::path& file) { return file_sha256(file).value().hex; };
  json files = json::array();
  for (const char* path : {"data/readme.txt", "data/settings.ini"}) {
    const fs::path served = root / "overlay" / path;
    files.push_back({{"path", path}, {"size", fs::file_size(served)}, {"sha256", digest(served)},
                     {"url", std::string("files/") + path}});
  }
  files[1]["patches"] = json::array({{{"from", digest(game / "data" / "settings.ini")},
                                      {"url", "files/patches/settings.zst"},
                                      {"size", patch_bytes.size()},
                                      {"sha256", digest(root / "overlay" / "patches" / "settings.zst")}}});
  write_file(root / "manifest.json", json{{"version", "patched"}, {"files", files}}.dump());

  auto launcher = play_until_the_game_starts();
  ASSERT_TRUE(launcher);
  EXPECT_TRUE(logged(" s: Synced { report: SyncReport { checked: 2, downloaded: 2, ")) << log();
  EXPECT_EQ(read_file(game / "data" / "settings.ini"), v2);
  EXPECT_EQ(read_file(game / "data" / "settings.ini.launcher_backup"), v1);
  EXPECT_EQ(server().count("/files/patches/settings.zst"), 1u);
  EXPECT_EQ(server().count("/files/data/settings.ini"), 0u);
  EXPECT_FALSE(logged("patch for")) << log();
  close_and_expect_exit(*launcher);
}

}  // namespace
}  // namespace velmora::window_testing
