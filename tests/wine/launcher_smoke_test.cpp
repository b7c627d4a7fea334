// The Windows launcher (velmora-launcher.exe of the MinGW-w64 build) on a
// virtual X server through Wine, checked from the outside like the Linux
// binary: the window with its title and size, the colours of the scheme,
// Russian text drawn in a font that has it although the fresh Wine prefix
// has no Segoe UI, and the orderly end with its log record.
//
// The executable is the one in the Windows build folder given to CMake
// (-DVELMORA_WINDOWS_BUILD_DIR); each test gets a Wine prefix of its own.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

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

using fixtures::kTitle;
// The path a Windows program under Wine uses for a Linux path: the Z: drive
// maps the Linux root.
std::string windows_path(const fs::path& path) {
  std::string text = "Z:" + path.string();
  std::replace(text.begin(), text.end(), '/', '\\');
  return text;
}

// The main button (x 674–986, y 428–498 of the 1000 × 640 window): its
// accent fill and its label, light on red.
constexpr int kButtonX = 674, kButtonY = 428, kButtonW = 312, kButtonH = 70;
constexpr int kAccentGreen = 0x1E;

// The letters of a label as stretches of columns with ink (light pixels on
// the button's red), each with its width and its amount of ink.
struct Letter {
  int width = 0;
  long ink = 0;
};
std::vector<Letter> letters_of(const std::vector<std::vector<std::string>>& rows) {
  std::vector<long> column(rows.empty() ? 0 : rows[0].size(), 0);
  for (const auto& row : rows)
    for (std::size_t x = 0; x < row.size() && x < column.size(); ++x) {
      const int green = std::stoi(row[x].substr(2, 2), nullptr, 16);
      if (green > kAccentGreen + 24) column[x] += green - kAccentGreen;
    }
  std::vector<Letter> letters;
  bool in = false;
  for (long c : column) {
    if (c > 0 && !in) letters.push_back({});
    in = c > 0;
    if (in) {
      letters.back().width++;
      letters.back().ink += c;
    }
  }
  return letters;
}

// The Wine prefix and the data folder of one test, and the environment that
// points Wine and the launcher at them.
class WineHome {
 public:
  fs::path prefix() const { return dir_ / "prefix"; }
  fs::path data() const { return dir_ / "data"; }

  std::map<std::string, std::optional<std::string>> env(const std::string& display) const {
    std::map<std::string, std::optional<std::string>> e;
    e["WINEPREFIX"] = prefix().string();
    e["WINEDEBUG"] = "-all";
    e["WINEDLLOVERRIDES"] = "mscoree,mshtml=";  // no Mono or Gecko installer dialogs
    e["DISPLAY"] = display;
    e["WAYLAND_DISPLAY"] = std::nullopt;
    e["VELMORA_LAUNCHER_HOME"] = windows_path(data());
    fixtures::send_requests_to_a_closed_port(e);
    return e;
  }

  ~WineHome() {
    // The prefix's server lingers a few seconds after its last program.
    Process::Options o;
    o.env["WINEPREFIX"] = prefix().string();
    fixtures::run({"wineserver", "-k"}, o, 20s);
  }

 private:
  fixtures::TempDir dir_;
};

class WineLauncher : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { display_ = new VirtualDisplay(); }
  static void TearDownTestSuite() {
    delete display_;
    display_ = nullptr;
  }
  void SetUp() override {
    ASSERT_FALSE(display_->name().empty()) << "Xvfb did not start";
    exe_ = VELMORA_WINDOWS_LAUNCHER;
    ASSERT_TRUE(fs::exists(exe_)) << exe_ << " is not built (scripts/build-windows.sh builds it)";
    // A game folder, so that the window opens without the folder prompt.
    fs::create_directories(home_.data() / "game");
    fixtures::write_file(home_.data() / "game" / "Drovnika.exe", "MZ");
    nlohmann::json config{{"client_dir", windows_path(home_.data() / "game")}};
    fixtures::write_file(home_.data() / "config.json", config.dump());
  }

  std::unique_ptr<Process> start() {
    Process::Options o;
    o.env = home_.env(display_->name());
    o.capture_stderr = true;
    return std::make_unique<Process>(std::vector<std::string>{"wine", exe_.string()}, o);
  }

  fixtures::RunResult tool(const std::string& verb, const std::vector<std::string>& args = {}) {
    return display_->window_tool(verb, kTitle, args);
  }
  std::string log() const { return read_file(home_.data() / "launcher.log"); }

  // The colours of a rectangle of the window, row after row.
  std::vector<std::vector<std::string>> pixels(int x, int y, int w, int h) {
    auto r = tool("pixels", {std::to_string(x), std::to_string(y), std::to_string(w), std::to_string(h)});
    std::vector<std::vector<std::string>> rows;
    if (r.code != 0) return rows;
    std::vector<std::string> all;
    for (std::size_t at = 0; at < r.out.size();) {
      std::size_t end = r.out.find('\n', at);
      if (end == std::string::npos) end = r.out.size();
      all.push_back(r.out.substr(at, end - at));
      at = end + 1;
    }
    for (int row = 0; row < h && (row + 1) * w <= static_cast<int>(all.size()); ++row)
      rows.emplace_back(all.begin() + row * w, all.begin() + (row + 1) * w);
    return rows;
  }

  void save_shot(const std::string& step) {
    const fs::path folder = fs::path(VELMORA_BUILD_DIR) / "test-artifacts" / "wine";
    fs::create_directories(folder);
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    tool("shot", {(folder / (std::string(info->name()) + "-" + step + ".png")).string()});
  }

  // Waits for the window, closes it like a window manager would, and expects
  // an orderly exit.
  void close_and_expect_exit(Process& launcher) {
    ASSERT_EQ(tool("close").code, 0);
    auto code = launcher.wait(60s);
    ASSERT_TRUE(code) << "the launcher did not exit after its window was closed";
    EXPECT_EQ(*code, 0);
    EXPECT_NE(log().find("[INFO] launcher closed\n"), std::string::npos) << log();
  }

  WineHome home_;
  fs::path exe_;
  static VirtualDisplay* display_;
};

VirtualDisplay* WineLauncher::display_ = nullptr;

TEST_F(WineLauncher, OpensDrawsRussianTextAndClosesCleanly) {
  auto launcher = start();
  fixtures::RunResult found;
  // A fresh prefix is set up on the first start: allow for it.
  ASSERT_TRUE(eventually([&] { return (found = tool("find")).code == 0; }, 120s))
      << "no window titled " << kTitle << "; stderr: " << launcher->drain_stderr();
  EXPECT_NE(found.out.find(" 1000x640"), std::string::npos) << found.out;
  ASSERT_TRUE(eventually([&] { return log().find("started") != std::string::npos; }, 30s)) << log();
  // The side panel's margin, once the first frame is on screen.
  EXPECT_TRUE(eventually([&] { return tool("pixel", {"666", "300"}).out == "161619\n"; }, 30s))
      << tool("pixel", {"666", "300"}).out;
  save_shot("started");
  // The status request went out through the HTTP client and met the closed
  // port (not a client that refused to start the request).
  EXPECT_TRUE(eventually(
      [&] { return log().find("status: Нет связи с сервером: не удалось подключиться к серверу") != std::string::npos; },
      30s))
      << log();

  // The main button's label is Russian. A font without Cyrillic would draw
  // every letter as the same fallback mark: letters of one width and one
  // amount of ink. Real letters differ.
  auto label = letters_of(pixels(kButtonX, kButtonY, kButtonW, kButtonH));
  ASSERT_GE(label.size(), 4u) << "no label on the main button";
  auto [narrow, wide] = std::minmax_element(label.begin(), label.end(),
                                            [](const Letter& a, const Letter& b) { return a.width < b.width; });
  auto [faint, dark] = std::minmax_element(label.begin(), label.end(),
                                           [](const Letter& a, const Letter& b) { return a.ink < b.ink; });
  EXPECT_TRUE(wide->width - narrow->width >= 3 || dark->ink * 10 >= faint->ink * 13)
      << "the main button's " << label.size() << " letters all look alike: the font has no Cyrillic";
  close_and_expect_exit(*launcher);
}

// Windows display scaling at 150 % (the DPI setting 144 in the prefix's
// registry): the window opens at 1500 × 960 with the layout scaled, its main
// button where 1.5 times the layout puts it.
class ScaledWineLauncher : public WineLauncher {
 protected:
  // A screen larger than the scaled window.
  static void SetUpTestSuite() { display_ = new VirtualDisplay("1920x1200"); }
};

TEST_F(ScaledWineLauncher, OpensAtOneAndAHalfTimesItsLogicalSize) {
  Process::Options o;
  o.env = home_.env(display_->name());
  const auto set = fixtures::run({"wine", "reg", "add", "HKCU\\Control Panel\\Desktop", "/v", "LogPixels", "/t",
                                  "REG_DWORD", "/d", "144", "/f"},
                                 o, 180s);
  ASSERT_EQ(set.code, 0) << set.err;
  auto launcher = start();
  fixtures::RunResult found;
  ASSERT_TRUE(eventually([&] { return (found = tool("find")).code == 0; }, 120s))
      << "no window titled " << kTitle << "; stderr: " << launcher->drain_stderr();
  // The window is made, then given its size for the monitor's scale.
  EXPECT_TRUE(eventually([&] { return (found = tool("find")).out.find(" 1500x960") != std::string::npos; }, 30s))
      << found.out;
  // The side panel's margin (at 100 %: x 666) and the main button (x 674–986,
  // y 428–498) at 1.5 times their places.
  EXPECT_TRUE(eventually([&] { return tool("pixel", {"999", "450"}).out == "161619\n"; }, 30s))
      << tool("pixel", {"999", "450"}).out;
  EXPECT_TRUE(eventually([&] { return tool("pixel", {"1035", "660"}).out == "C81E24\n"; }, 30s))
      << tool("pixel", {"1035", "660"}).out;
  save_shot("scaled");
  close_and_expect_exit(*launcher);
}

}  // namespace
}  // namespace velmora
