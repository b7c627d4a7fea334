// Starts the real launcher on a virtual X server and checks the start-up
// sequence from the outside: the window, the log records, the exit code.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <optional>

#include "support/fixtures.h"
#include "support/process.h"
#include "support/virtual_display.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using fixtures::eventually;
using fixtures::Process;
using fixtures::VirtualDisplay;
using fixtures::read_file;
using fixtures::write_file;

using fixtures::kLauncher;
using fixtures::kTitle;

class LauncherSmoke : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { display_ = new VirtualDisplay(); }
  static void TearDownTestSuite() {
    delete display_;
    display_ = nullptr;
  }
  void SetUp() override { ASSERT_FALSE(display_->name().empty()) << "Xvfb did not start"; }

  std::unique_ptr<Process> start(const std::string& binary, std::optional<std::string> display,
                                 std::map<std::string, std::optional<std::string>> env = {}) {
    Process::Options o;
    o.env = std::move(env);
    o.env["VELMORA_LAUNCHER_HOME"] = home.path().string();
    o.env["DISPLAY"] = display;
    o.env["WAYLAND_DISPLAY"] = std::nullopt;
    fixtures::send_requests_to_a_closed_port(o.env);
    o.capture_stderr = true;
    return std::make_unique<Process>(std::vector<std::string>{binary}, o);
  }

  fixtures::RunResult window_tool(const std::string& verb) { return display_->window_tool(verb, kTitle); }

  std::string log() const { return read_file(home / "launcher.log"); }

  // Waits for the window, closes it like a window manager would, and expects
  // an orderly exit.
  void close_and_expect_exit(Process& launcher) {
    ASSERT_EQ(window_tool("close").code, 0);
    auto code = launcher.wait(20s);
    ASSERT_TRUE(code) << "the launcher did not exit after its window was closed";
    EXPECT_EQ(*code, 0);
    EXPECT_NE(log().find("[INFO] launcher closed\n"), std::string::npos) << log();
  }

  fixtures::TempDir home;
  static VirtualDisplay* display_;
};

VirtualDisplay* LauncherSmoke::display_ = nullptr;

TEST_F(LauncherSmoke, OpensTheWindowLogsAndClosesCleanly) {
  auto launcher = start(kLauncher, display_->name());
  fixtures::RunResult found;
  ASSERT_TRUE(eventually([&] { return (found = window_tool("find")).code == 0; }, 30s))
      << "no window titled " << kTitle << "; stderr: " << launcher->drain_stderr();
  EXPECT_NE(found.out.find(" VelmoraLauncher VelmoraLauncher 1000x640"), std::string::npos) << found.out;
  EXPECT_TRUE(eventually([&] { return log().find("started") != std::string::npos; }, 5s));
  EXPECT_NE(log().find("[INFO] launcher 1.0.0 started; client folder: None; api: https://launcher.velmora.games/\n"),
            std::string::npos)
      << log();
  close_and_expect_exit(*launcher);
}

TEST_F(LauncherSmoke, BrokenSettingsAreMovedAside) {
  write_file(home / "config.json", R"({"after_launch": "Minimize"})");
  auto launcher = start(kLauncher, display_->name());
  ASSERT_TRUE(eventually([&] { return window_tool("find").code == 0; }, 30s));
  // The settings are loaded once the window exists.
  EXPECT_TRUE(eventually([&] { return log().find("started") != std::string::npos; }, 10s));
  EXPECT_TRUE(fs::exists(home / "config.json.bad"));
  EXPECT_FALSE(fs::exists(home / "config.json"));
  EXPECT_NE(log().find("[WARN] config " + (home / "config.json").string() + " is broken ("), std::string::npos)
      << log();
  close_and_expect_exit(*launcher);
}

TEST_F(LauncherSmoke, PortableFolderAndUpdateLeftovers) {
  // A copy of the launcher next to the game, with leftovers of an update.
  fs::path app = home / "game";
  fs::create_directories(app);
  fs::copy_file(kLauncher, app / "velmora-launcher");
  write_file(app / "Drovnika.exe", "MZ");
  write_file(app / "velmora-launcher.update", "half a download");
  write_file(app / "velmora-launcher.old", "previous version");
  write_file(home / "config.json", R"({"client_dir": "/somewhere/else"})");

  auto launcher = start((app / "velmora-launcher").string(), display_->name());
  ASSERT_TRUE(eventually([&] { return window_tool("find").code == 0; }, 30s));
  EXPECT_TRUE(eventually([&] { return log().find("started") != std::string::npos; }, 10s));
  EXPECT_FALSE(fs::exists(app / "velmora-launcher.update"));
  EXPECT_FALSE(fs::exists(app / "velmora-launcher.old"));
  EXPECT_NE(log().find("client folder: Some(\"" + app.string() + "\")"), std::string::npos) << log();
  close_and_expect_exit(*launcher);
}

// Damaged font files count as missing ones: the window opens in the fonts
// that remain instead of the toolkit stopping the process.
TEST_F(LauncherSmoke, DamagedFontFilesAreTreatedAsMissing) {
  const fs::path windir = home / "Windows";
  write_file(windir / "Fonts" / "segoeui.ttf", "");
  write_file(windir / "Fonts" / "segoeuib.ttf", "not a font, whatever the name says");
  auto launcher = start(kLauncher, display_->name(), {{"WINDIR", windir.string()}});
  ASSERT_TRUE(eventually([&] { return window_tool("find").code == 0; }, 30s))
      << "no window; exit " << launcher->wait(0s).value_or(-1) << "; stderr: " << launcher->drain_stderr();
  close_and_expect_exit(*launcher);
}

TEST_F(LauncherSmoke, WithoutADisplayReportsAndExitsZero) {
  auto launcher = start(kLauncher, std::nullopt);
  auto code = launcher->wait(20s);
  ASSERT_TRUE(code);
  EXPECT_EQ(*code, 0);
  EXPECT_NE(log().find("[ERROR] cannot start the GUI: "), std::string::npos) << log();
  std::string err = launcher->drain_stderr();
  EXPECT_NE(err.find("Не удалось открыть окно лаунчера: "), std::string::npos) << err;
  EXPECT_NE(err.find("\n\nОбновите драйвер видеокарты (нужен OpenGL 2.0). Журнал: " + (home / "launcher.log").string()),
            std::string::npos)
      << err;
}

}  // namespace
}  // namespace velmora
