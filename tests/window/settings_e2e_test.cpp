// The settings dialog switching servers: the other row's radio button and
// "Сохранить" send status and news requests to the second server, the
// choice is saved, and a late status reply of the first server is dropped.
#include <gtest/gtest.h>

#include <httplib.h>

#include <string>
#include <vector>

#include "window/window_fixture.h"

namespace velmora::window_testing {
namespace {

class SettingsWindow : public LauncherWindow {
 protected:
  // The first server announces a launcher release, the second does not: a
  // late status reply of the first one, if it were applied, would offer
  // the release.
  void SetUp() override {
    LauncherWindow::SetUp();
    write_file(root / "launcher.json", R"({"latest": "2.0.0", "file": "velmora-launcher-2.0.0"})");
    write_file(root / "launcher" / "velmora-launcher-2.0.0", "release\n");
    for (const char* file : {"status.json", "news.json"}) fs::copy_file(root / file, second_root / file);
    fs::copy(root / "overlay", second_root / "overlay", fs::copy_options::recursive);
  }

  // The rows of the servers grid: the name fields, 120 wide, right of the
  // radio buttons at the content's left edge (the column misses the game
  // folder's and the thread count's fields).
  std::vector<Point> server_rows() const {
    const auto left = dialog_left();
    if (!left) return {};
    return text_fields(*left + 1 + 18 + 33 + 60);
  }

  fixtures::TempDir second_root;
};

TEST_F(SettingsWindow, SwitchingServerTalksToTheNewOneAndDropsTheOldOnesLateReply) {
  Server* first = start_server(root.path(), "127.0.0.2");
  Server* second = start_server(second_root.path(), "127.0.0.3");
  ASSERT_TRUE(first && second);
  write_config({first, second}, 0);
  // The first server's status reply trickles in for several seconds.
  const json slow{{"path", "/api/v1/status"}, {"kind", "trickle"}, {"bytes", 16}, {"interval_ms", 200}};
  first->add_fault(slow);
  auto launcher = start_and_wait();
  ASSERT_TRUE(launcher);
  ASSERT_TRUE(eventually([&] { return first->count("/api/v1/status") == 1; }, kDeadline));

  click(kSettingsButton);
  ASSERT_TRUE(eventually([&] { return dialog_shown(); }, kDeadline)) << log();
  std::vector<Point> rows;
  // The default server heads the list, then the two of the test.
  ASSERT_TRUE(eventually([&] { return (rows = server_rows()).size() == 3; }, kDeadline))
      << "server rows found: " << rows.size();
  const int radio_x = *dialog_left() + 1 + 18 + 12;
  click({radio_x, rows[2].y});
  shot("second-selected");
  click_dialog_button(0);
  ASSERT_TRUE(eventually([&] { return no_dialog(); }, kDeadline));

  EXPECT_TRUE(eventually([&] { return second->count("/api/v1/status") >= 1 && second->count("/api/v1/news") >= 1; },
                         kDeadline));
  EXPECT_TRUE(eventually([&] { return config().value("selected", -1) == 2; }, kDeadline)) << config().dump();
  EXPECT_EQ(first->count("/api/v1/status"), 1u);

  // The test's own request, started after the launcher's under the same
  // fault, ends after it; a frame later (the settings dialog opening) the
  // launcher has seen the old reply: it must not offer the old server's
  // release.
  const std::string started = first->base_url();
  httplib::Client late(started.substr(0, started.size() - 1));
  late.set_read_timeout(std::chrono::seconds(60));
  auto reply = late.Get("/api/v1/status");
  ASSERT_TRUE(reply && reply->status == 200);
  click(kSettingsButton);
  ASSERT_TRUE(eventually([&] { return dialog_shown(); }, kDeadline));
  shot("after-late-reply");
  EXPECT_FALSE(logged("launcher update 2.0.0 available")) << log();
  dismiss_dialog();
  close_and_expect_exit(*launcher);
}

}  // namespace
}  // namespace velmora::window_testing
