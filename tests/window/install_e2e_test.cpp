// The full installation through the window: an empty game folder, the main
// button's installation offer, the download shown in the footer, a cancel
// in the middle and a second run that picks up where the first one stopped.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "support/nginx.h"
#include "window/window_fixture.h"

namespace velmora::window_testing {
namespace {

// Bytes that depend on their position and a seed and do not compress, so a
// mixed-up file shows and downloads keep their size.
std::string noise(std::size_t size, unsigned seed) {
  std::string s(size, '\0');
  std::uint32_t state = seed * 2654435761u + 1;
  for (char& c : s) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    c = static_cast<char>(state);
  }
  return s;
}

class FullInstallWindow : public LauncherWindow {
 protected:
  // A client of a raw executable, one large raw file and a folder of small
  // files (a pack), published from ROOT/client; the game folder is empty.
  void SetUp() override {
    LauncherWindow::SetUp();
    fs::remove_all(game);
    fs::create_directories(game);
    // The executable is large enough to be still on its way when the
    // installation is cancelled: the folder then still offers the install.
    add_client_file("Drovnika.exe", game_script() + "# " + std::string(300'000, 'x') + "\n");
    add_client_file("client.dat", noise(2'000'000, 1));
    for (unsigned i = 0; i < 4; ++i) add_client_file("res/r" + std::to_string(i) + ".txt", noise(5'000 + i, 10 + i));
  }

  void add_client_file(const std::string& path, const std::string& bytes) {
    write_file(root / "client" / path, bytes);
    client_[path] = bytes;
  }

  // The client files that are missing from the game folder or differ.
  std::vector<std::string> differences() const {
    std::vector<std::string> out;
    for (const auto& [path, bytes] : client_) {
      std::error_code ec;
      if (!fs::is_regular_file(game / path, ec) || read_file(game / path) != bytes) out.push_back(path);
    }
    return out;
  }

  // Some partial download holds bytes.
  bool partial_download_started() const {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(game / ".launcher_download", ec))
      if (entry.path().extension() == ".part" && entry.file_size(ec) > 0) return true;
    return false;
  }

  // "УСТАНОВИТЬ" on an empty folder: the Play task finds no client and the
  // installation offer opens over the dimmed window; "Скачать клиент".
  void offer_and_start_install(const std::string& step) {
    click(kMainButtonCentre);
    ASSERT_TRUE(eventually([&] { return dialog_shown(); }, kDeadline)) << log();
    shot(step);
    click_dialog_button(0);
    ASSERT_TRUE(eventually([&] { return logged("task FullInstall started"); }, kDeadline)) << log();
  }

  // The footer's progress bar: one row through it. The footer grows while
  // busy; the bar is its last item, 18 high above the bottom margin of 10.
  std::vector<std::string> progress_row() const { return pixels(18, 640 - 10 - 9, 964, 1); }
  bool busy_footer_shown() const { return !runs_of(progress_row(), rgb::kAccent, 1).empty(); }

  // The launcher against a server that trickles the files `path` covers.
  std::unique_ptr<Process> start_with_slow(const std::string& path, int bytes, int interval_ms) {
    if (!start_server(root.path())) return nullptr;
    write_config({&server()});
    server().add_fault({{"path", path}, {"kind", "trickle"}, {"bytes", bytes}, {"interval_ms", interval_ms}});
    return start_and_wait();
  }

  std::map<std::string, std::string> client_;
};

TEST_F(FullInstallWindow, InstallsTheClientIntoAnEmptyFolderShowingProgress) {
  // Slow enough that the footer shows the download for a while.
  auto launcher = start_with_slow("/fullclient/files/client.dat", 32768, 50);
  ASSERT_TRUE(launcher);
  shot("idle");
  EXPECT_TRUE(no_dialog());

  offer_and_start_install("offer");
  ASSERT_TRUE(eventually([&] { return busy_footer_shown(); }, kDeadline)) << "no progress bar\n" << log();
  const auto first = progress_row();
  shot("busy");
  // The bar fills and its label changes as bytes arrive.
  EXPECT_TRUE(eventually([&] { return progress_row() != first || logged("task FullInstall finished"); }, kDeadline));
  EXPECT_FALSE(logged("task FullInstall finished")) << "the download ended before the bar was seen to move";

  ASSERT_TRUE(eventually_logged("task FullInstall finished")) << log();
  EXPECT_TRUE(logged(": Installed")) << log();
  EXPECT_EQ(differences(), std::vector<std::string>{});
  // The notice "Установка завершена" over the dimmed window.
  EXPECT_TRUE(eventually([&] { return dialog_shown(); }, kDeadline));
  shot("installed");
  close_and_expect_exit(*launcher);
}

TEST_F(FullInstallWindow, InstallsFromATreePublishedForNginx) {
  // The client, its overlay and nothing else, published as static files and
  // served by nginx (the settings drop servers on 127.0.0.1).
  auto nginx = testsupport::Nginx::start(root / "tree", root / "nginx", "127.0.0.2");
  ASSERT_TRUE(nginx) << nginx.error();
  auto published = fixtures::run({(fs::path(VELMORA_BUILD_DIR) / "velmora-publish").string(), "--client",
                                  (root / "client").string(), "--overlay", (root / "overlay").string(), "--out",
                                  (root / "tree").string(), "--base-url", (*nginx)->base_url(), "--status",
                                  (root / "status.json").string(), "--news", (root / "news.json").string()});
  ASSERT_EQ(published.code, 0) << published.err;
  write_file(config_path(), json{{"client_dir", game.string()},
                                 {"servers", json::array({{{"name", "nginx"}, {"api_base", (*nginx)->base_url()}}})},
                                 {"selected", 0},
                                 {"after_launch", "nothing"}}
                                .dump());
  auto launcher = start_and_wait();
  ASSERT_TRUE(launcher);
  offer_and_start_install("offer");
  ASSERT_TRUE(eventually_logged("task FullInstall finished")) << log();
  EXPECT_TRUE(logged(": Installed")) << log();
  EXPECT_EQ(differences(), std::vector<std::string>{});
  EXPECT_EQ(read_file(game / "data/readme.txt"), "overlay file\n");
  close_and_expect_exit(*launcher);
}

TEST_F(FullInstallWindow, CancelledInstallationResumesWhereItStopped) {
  auto launcher = start_with_slow("/fullclient/*", 4096, 100);
  ASSERT_TRUE(launcher);

  offer_and_start_install("offer");
  ASSERT_TRUE(eventually([&] { return partial_download_started(); }, kDeadline)) << log();
  ASSERT_TRUE(eventually([&] { return busy_footer_shown(); }, kDeadline));
  shot("busy");
  // "Отмена" at the right end of the footer's first row, above the bar.
  const auto cancel = runs_of(column(975, 540, 610), rgb::kButton, 10);
  ASSERT_FALSE(cancel.empty()) << "no cancel button in the footer";
  click({975, 540 + cancel.back().middle()});
  ASSERT_TRUE(eventually_logged("task FullInstall finished")) << log();
  EXPECT_TRUE(logged(": Cancelled")) << log();
  EXPECT_FALSE(logged(": Installed")) << log();
  // The notice "Отменено".
  ASSERT_TRUE(eventually([&] { return dialog_shown(); }, kDeadline));
  shot("cancelled");
  EXPECT_FALSE(differences().empty());

  // The fault lifted, a second run completes and continues the partial
  // downloads with range requests.
  server().clear_faults();
  server().clear_requests();
  dismiss_dialog();
  offer_and_start_install("offer-again");
  ASSERT_TRUE(eventually([&] { return log().find(": Installed") != std::string::npos; }, kDeadline)) << log();
  EXPECT_EQ(differences(), std::vector<std::string>{});
  std::vector<std::string> ranges;
  const json requests = server().requests();
  for (const auto& [path, stats] : requests.items())
    for (const auto& range : stats.value("ranges", json::array()))
      if (!range.get<std::string>().empty()) ranges.push_back(path + " " + range.get<std::string>());
  EXPECT_FALSE(ranges.empty()) << requests.dump();
  shot("installed");
  close_and_expect_exit(*launcher);
}

}  // namespace
}  // namespace velmora::window_testing
