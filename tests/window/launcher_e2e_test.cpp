// The launcher's window end to end: the real launcher on a virtual X server
// against a dev server on a loop-back address, looked at through its pixels
// and driven by pointer clicks at the places where its layout puts things.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "window/window_fixture.h"

namespace velmora::window_testing {
namespace {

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
TEST_F(LauncherWindow, MainButtonRepairsTheFolderAndStartsTheGame) {
  write_file(root / "overlay" / "data" / "settings.ini", "[overlay]\nquality = high\n");
  write_file(game / "data" / "settings.ini", "[stock]\n");
  auto launcher = start_and_wait();
  ASSERT_TRUE(launcher);
  ASSERT_TRUE(logged("started; client folder: Some(")) << log();

  click(kMainButtonCentre);
  ASSERT_TRUE(eventually_logged("task Play started")) << log();
  // The stand-in game creates its marker and then writes into it: wait for
  // the whole line, not for the file.
  ASSERT_TRUE(eventually([&] { return read_file(marker()) == "started\n"; }, kDeadline))
      << "the game did not start\n" << log();
  EXPECT_TRUE(logged("task Play finished in ")) << log();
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

}  // namespace
}  // namespace velmora::window_testing
