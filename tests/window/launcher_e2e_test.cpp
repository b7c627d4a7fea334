// The launcher's window end to end: the real launcher on a virtual X server
// against a dev server on a loop-back address, looked at through its pixels
// and driven by pointer clicks at the places where its layout puts things.
//
// The window is 1000 × 640 with the idle footer 40 high: the side panel
// spans x 660–1000 and its action block ends 14 above the footer, so the
// main button (70 high) fills x 674–986, y 428–498.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "support/devserver.h"
#include "support/fixtures.h"
#include "support/process.h"
#include "support/virtual_display.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using fixtures::eventually;
using fixtures::Process;
using fixtures::read_file;
using fixtures::VirtualDisplay;
using fixtures::write_file;

using fixtures::kLauncher;
using fixtures::kTitle;

// Places in the window and the colours expected there.
struct Spot {
  const char* what;
  int x, y;
  const char* colour;  // RRGGBB
};
constexpr Spot kMainButton{"main button", 690, 440, "C81E24"};
constexpr Spot kSidePanelMargin{"side panel margin", 666, 300, "161619"};
constexpr Spot kNewsMargin{"central panel margin", 6, 300, "0E0E10"};
constexpr Spot kHeaderFill{"header", 500, 4, "0E0E10"};
constexpr int kMainButtonCentreX = 830;
constexpr int kMainButtonCentreY = 463;

class LauncherWindow : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { display_ = new VirtualDisplay(); }
  static void TearDownTestSuite() {
    delete display_;
    display_ = nullptr;
  }

  void SetUp() override {
    ASSERT_FALSE(display_->name().empty()) << "Xvfb did not start";
    write_file(root / "status.json",
               R"({"project":"VELMORA","gameVersion":"0.9.1","servers":[)"
               R"({"id":"ger","name":"Германия","online":true,"players":12,"inBattle":3}],)"
               R"("motd":"Тестовое сообщение дня"})");
    write_file(root / "news.json", R"([{"id":1,"title":"Новость","date":"2026-12-10","body":"Текст новости."}])");
    write_file(root / "overlay" / "data" / "readme.txt", "overlay file\n");
    // The game writes a marker and ends at once.
    write_file(game / "Drovnika.exe", "#!/bin/sh\necho started >'" + marker().string() + "'\n");
    fs::permissions(game / "Drovnika.exe", fs::perms::owner_all, fs::perm_options::add);
  }

  // Starts the dev server on 127.0.0.2 (the settings drop 127.0.0.1 servers)
  // and the launcher with settings that name it.
  std::unique_ptr<Process> start_launcher() {
    auto started = testsupport::DevServer::start(testsupport::devserver_binary(),
                                                 {"--root", root.path().string(), "--listen", "127.0.0.2:0"});
    if (!started) {
      ADD_FAILURE() << "dev server: " << started.error();
      return nullptr;
    }
    server_ = std::make_unique<testsupport::DevServer>(std::move(*started));
    write_file(home / "config.json", R"({"client_dir": ")" + game.string() +
                                         R"(", "servers": [{"name": "Тест", "api_base": ")" + server_->base_url() +
                                         R"("}], "selected": 0, "after_launch": "nothing"})");
    Process::Options o;
    o.env["VELMORA_LAUNCHER_HOME"] = home.path().string();
    o.env["DISPLAY"] = display_->name();
    o.env["WAYLAND_DISPLAY"] = std::nullopt;
    for (const char* name : {"http_proxy", "https_proxy", "all_proxy", "HTTPS_PROXY", "ALL_PROXY"})
      o.env[name] = std::nullopt;
    o.capture_stderr = true;
    return std::make_unique<Process>(std::vector<std::string>{kLauncher}, o);
  }

  // The main button shows once the window has been laid out.
  void wait_for_main_button(Process& launcher) const {
    ASSERT_TRUE(eventually([&] { return shows(kMainButton); }, 60s))
        << "main button: " << pixel(kMainButton.x, kMainButton.y) << "; stderr: " << launcher.drain_stderr();
  }

  fixtures::RunResult tool(const std::string& verb, const std::vector<std::string>& args = {}) const {
    return display_->window_tool(verb, kTitle, args);
  }

  std::string pixel(int x, int y) const {
    auto r = tool("pixel", {std::to_string(x), std::to_string(y)});
    return r.code == 0 ? r.out.substr(0, r.out.find('\n')) : "error " + std::to_string(r.code) + ": " + r.err;
  }

  bool shows(const Spot& spot) const { return pixel(spot.x, spot.y) == spot.colour; }

  // The colours of column x from y0 down to y1, one per row.
  std::vector<std::string> column(int x, int y0, int y1) const {
    std::vector<std::string> colours;
    for (int y = y0; y <= y1; ++y) colours.push_back(pixel(x, y));
    return colours;
  }

  std::string log() const { return read_file(home / "launcher.log"); }
  bool logged(const std::string& text) const { return log().find(text) != std::string::npos; }
  fs::path marker() const { return home / "game-started"; }

  void close_and_expect_exit(Process& launcher) {
    ASSERT_EQ(tool("close").code, 0);
    auto code = launcher.wait(20s);
    ASSERT_TRUE(code) << "the launcher did not exit after its window was closed";
    EXPECT_EQ(*code, 0);
  }

  fixtures::TempDir home;
  fixtures::TempDir root;
  fs::path game = home / "game";
  std::unique_ptr<testsupport::DevServer> server_;
  static VirtualDisplay* display_;
};

VirtualDisplay* LauncherWindow::display_ = nullptr;

// The panels' fills, the header line and the main button in their places.
TEST_F(LauncherWindow, PanelsHaveTheirColoursInTheirPlaces) {
  auto launcher = start_launcher();
  ASSERT_TRUE(launcher);
  ASSERT_NO_FATAL_FAILURE(wait_for_main_button(*launcher));
  for (const Spot& spot : {kSidePanelMargin, kNewsMargin, kHeaderFill})
    EXPECT_EQ(pixel(spot.x, spot.y), spot.colour) << spot.what << " at " << spot.x << "," << spot.y;

  // Below the header a line exactly 2 high in dark red, in the central part
  // and over the side panel alike.
  for (int x : {300, 800}) {
    const auto colours = column(x, 40, 140);
    std::ostringstream rows;
    int first = -1, count = 0;
    for (std::size_t i = 0; i < colours.size(); ++i) {
      rows << (40 + i) << ":" << colours[i] << " ";
      if (colours[i] != "6E1014") continue;
      if (first < 0) first = static_cast<int>(i);
      ++count;
    }
    EXPECT_EQ(count, 2) << "x " << x << ": " << rows.str();
    if (count == 2) {
      EXPECT_EQ(colours[first + 1], "6E1014") << "the line is not contiguous: " << rows.str();
    }
  }
  close_and_expect_exit(*launcher);
}

// "ИГРАТЬ": the Play task checks the folder against the server's overlay,
// then the game starts and, with after_launch "nothing", the window stays.
TEST_F(LauncherWindow, MainButtonSyncsAndStartsTheGame) {
  auto launcher = start_launcher();
  ASSERT_TRUE(launcher);
  ASSERT_NO_FATAL_FAILURE(wait_for_main_button(*launcher));
  ASSERT_TRUE(logged("started; client folder: Some(")) << log();

  ASSERT_EQ(tool("click", {std::to_string(kMainButtonCentreX), std::to_string(kMainButtonCentreY)}).code, 0);
  ASSERT_TRUE(eventually([&] { return logged("task Play started"); }, 30s)) << log();
  ASSERT_TRUE(eventually([&] { return fs::exists(marker()); }, 60s)) << "the game did not start\n" << log();
  EXPECT_EQ(read_file(marker()), "started\n");
  EXPECT_TRUE(logged("task Play finished in ")) << log();
  EXPECT_TRUE(logged(" s: Synced { report: SyncReport { checked: 1, downloaded: 1, ")) << log();
  EXPECT_EQ(read_file(game / "data" / "readme.txt"), "overlay file\n");

  // The window is still there and the launcher still runs.
  EXPECT_EQ(tool("find").code, 0);
  EXPECT_FALSE(launcher->wait(0s).has_value());
  EXPECT_FALSE(logged("launcher closed")) << log();
  close_and_expect_exit(*launcher);
  EXPECT_TRUE(logged("[INFO] launcher closed\n")) << log();
}

}  // namespace
}  // namespace velmora
