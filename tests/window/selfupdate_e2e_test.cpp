// A required launcher release through the window: the offer opens by
// itself, the side panel shows the amber update card, the main button
// brings the offer back instead of starting the game, and "Обновить" puts
// the release in place of the running executable (a copy of the launcher).
#include <gtest/gtest.h>

#include <string>

#include "window/window_fixture.h"

namespace velmora::window_testing {
namespace {

class SelfUpdateWindow : public LauncherWindow {
 protected:
  void SetUp() override {
    LauncherWindow::SetUp();
    write_file(root / "launcher.json", R"({"latest": "2.0.0", "file": "velmora-launcher-2.0.0", "required": true})");
    write_file(root / "launcher" / "velmora-launcher-2.0.0", release_);
    fs::copy_file(kLauncher, copy_);
  }

  // The update card's amber border down the side panel's content edge.
  bool update_card_shown() const {
    for (int x : {674, 675})
      if (!runs_of(column(x, 60, 420), rgb::kAmber, 10).empty()) return true;
    return false;
  }

  const std::string release_ = "#!/bin/sh\n# the launcher release 2.0.0\nexit 0\n";
  fixtures::TempDir bin_;
  const fs::path copy_ = bin_ / "velmora-launcher";
};

TEST_F(SelfUpdateWindow, RequiredReleaseBlocksPlayUntilItIsPutInPlace) {
  // The offer may dim the window before the main button was ever seen
  // undimmed: the offer itself tells that the window is up.
  auto launcher = start_launcher(copy_.string());
  ASSERT_TRUE(launcher);
  // The server announces the release: the offer opens by itself.
  ASSERT_TRUE(eventually_logged("launcher update 2.0.0 available (required: true)")) << log();
  ASSERT_TRUE(eventually([&] { return dialog_shown(); }, kDeadline));
  shot("offer");
  dismiss_dialog();
  EXPECT_TRUE(update_card_shown());
  shot("update-card");

  // The main button opens the offer again and starts nothing.
  click(kMainButtonCentre);
  ASSERT_TRUE(eventually([&] { return dialog_shown(); }, kDeadline));
  EXPECT_FALSE(logged("task Play started")) << log();
  EXPECT_EQ(server().count("/files/data/readme.txt"), 0u);

  // "Обновить": the release replaces the copy the launcher runs from.
  click_dialog_button(0);
  ASSERT_TRUE(eventually_logged("task SelfUpdate finished")) << log();
  EXPECT_TRUE(logged(R"(: UpdateStaged { version: "2.0.0" })")) << log();
  EXPECT_FALSE(logged("task Play started")) << log();
  EXPECT_EQ(read_file(copy_), release_);
  // The restart prompt, and the card is gone once the prompt is closed.
  ASSERT_TRUE(eventually([&] { return dialog_shown(); }, kDeadline));
  shot("restart-prompt");
  dismiss_dialog();
  EXPECT_FALSE(update_card_shown());
  close_and_expect_exit(*launcher);
}

}  // namespace
}  // namespace velmora::window_testing
