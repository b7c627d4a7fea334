// The shared fixture of the window's end-to-end tests: a virtual X server
// per test program, dev servers on loop-back addresses with their control
// endpoints (fault switches, request log), the real launcher started against
// them, and the means to drive and look at its window: clicks and keys at
// places of the layout, pixel colours, pictures saved as test artifacts.
//
// Layout of the 1000 × 640 window with the idle footer 40 high: the side
// panel spans x 660–1000 and its action block ends 14 above the footer, so
// the main button (70 high) fills x 674–986, y 428–498, and the two rows of
// buttons below it (34 high, 8 apart) hold "Регистрация" | "Проверить
// файлы" and "Открыть папку игры" | "Настройки". Dialogs sit in the middle
// of the window over a backdrop dimmed to 155/255 of each colour.
#pragma once

#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "support/devserver.h"
#include "support/fixtures.h"
#include "support/process.h"
#include "support/virtual_display.h"

namespace velmora::window_testing {

namespace fs = std::filesystem;
using json = nlohmann::json;
using fixtures::eventually;
using fixtures::Process;
using fixtures::read_file;
using fixtures::write_file;

using fixtures::kLauncher;
using fixtures::kTitle;
inline constexpr std::chrono::seconds kDeadline{60};

// Colours of the scheme as the pixel helper prints them.
namespace rgb {
inline constexpr const char* kHeaderLine = "6E1014";
inline constexpr const char* kPanel = "0E0E10";
inline constexpr const char* kSidePanel = "161619";
inline constexpr const char* kAccent = "C81E24";
inline constexpr const char* kAmber = "E8B84A";
inline constexpr const char* kDialogFill = "1D1D21";
inline constexpr const char* kDialogBorder = "6E1014";
inline constexpr const char* kText = "E4E0D8";
inline constexpr const char* kButton = "2A2728";  // a plain button at rest
inline constexpr const char* kButtonHovered = "3A2A2B";
inline constexpr const char* kAccentHovered = "E02A30";  // a primary button under the pointer
inline constexpr const char* kWidgetBorder = "3A3435";  // buttons and fields at rest, dialogs included
}  // namespace rgb

// A place in the window and the colour expected there.
struct Spot {
  const char* what;
  int x, y;
  const char* colour;  // RRGGBB
};
inline constexpr Spot kMainButton{"main button", 690, 440, rgb::kAccent};
inline constexpr Spot kSidePanelMargin{"side panel margin", 666, 300, rgb::kSidePanel};
// The side panel's right margin lies outside every dialog (at most 556
// wide, centred).
inline constexpr Spot kSidePanelRightMargin{"side panel right margin", 993, 300, rgb::kSidePanel};
inline constexpr Spot kNewsMargin{"central panel margin", 6, 300, rgb::kPanel};
inline constexpr Spot kHeaderFill{"header", 500, 4, rgb::kPanel};

struct Point {
  int x, y;
};
inline constexpr Point kMainButtonCentre{830, 463};
inline constexpr Point kRegistrationButton{750, 527};
inline constexpr Point kSettingsButton{910, 569};

// Stretches of one colour along a line of pixels: where each begins and how
// long it is.
struct Stretch {
  int start, length;
  int middle() const { return start + length / 2; }
};
inline std::vector<Stretch> runs_of(const std::vector<std::string>& line, const std::string& colour, int min_length = 1) {
  std::vector<Stretch> out;
  for (int i = 0, n = static_cast<int>(line.size()); i < n;) {
    if (line[i] != colour) {
      ++i;
      continue;
    }
    int j = i;
    while (j < n && line[j] == colour) ++j;
    if (j - i >= min_length) out.push_back({i, j - i});
    i = j;
  }
  return out;
}

// A colour "RRGGBB" as three channels; none for anything else.
inline std::optional<std::array<int, 3>> channels(const std::string& colour) {
  if (colour.size() != 6 || colour.find_first_not_of("0123456789ABCDEF") != std::string::npos) return std::nullopt;
  std::array<int, 3> c{};
  for (int i = 0; i < 3; ++i) c[i] = std::stoi(colour.substr(2 * i, 2), nullptr, 16);
  return c;
}

// Whether two colours differ by at most `tolerance` in every channel.
inline bool near(const std::string& colour, const std::string& other, int tolerance) {
  auto a = channels(colour), b = channels(other);
  if (!a || !b) return false;
  for (int i = 0; i < 3; ++i)
    if (std::abs((*a)[i] - (*b)[i]) > tolerance) return false;
  return true;
}

// Whether `colour` is `base` dimmed by the dialog backdrop (black at 100/255
// over it), each channel within 1 of base × 155/255.
inline bool is_dimmed(const std::string& colour, const std::string& base) {
  auto got = channels(colour), was = channels(base);
  if (!got || !was) return false;
  for (int i = 0; i < 3; ++i)
    if (std::abs((*got)[i] - (*was)[i] * 155 / 255) > 1) return false;
  return true;
}

// A dev server with its control connection.
class Server {
 public:
  // Serves `root` on `host` (a free port); extra arguments follow.
  static std::unique_ptr<Server> start(const fs::path& root, const std::string& host,
                                       std::vector<std::string> extra = {}) {
    std::vector<std::string> args{"--root", root.string(), "--listen", host + ":0"};
    args.insert(args.end(), extra.begin(), extra.end());
    auto started = testsupport::DevServer::start(testsupport::devserver_binary(), args, std::chrono::seconds(60));
    if (!started) {
      ADD_FAILURE() << "dev server on " << host << ": " << started.error();
      return nullptr;
    }
    return std::unique_ptr<Server>(new Server(std::move(*started)));
  }

  const std::string& base_url() const { return server_.base_url(); }

  void add_fault(const json& fault) {
    auto r = control_.Post("/__faults", fault.dump(), "application/json");
    ASSERT_TRUE(r && r->status == 200) << (r ? r->body : httplib::to_string(r.error()));
  }
  void clear_faults() { ASSERT_TRUE(control_.Delete("/__faults")); }
  void clear_requests() { ASSERT_TRUE(control_.Delete("/__requests")); }

  // The request log: per path its "count" and "ranges".
  json requests() {
    auto r = control_.Get("/__requests");
    if (!r || r->status != 200) return json::object();
    const json log = json::parse(r->body, nullptr, false);
    if (!log.is_object() || !log.contains("paths") || !log["paths"].is_object()) {
      ADD_FAILURE() << "request log: " << r->body;
      return json::object();
    }
    return log["paths"];
  }
  std::uint64_t count(const std::string& path) { return requests().value(path, json::object()).value("count", 0ull); }

  // Registers an account directly, as another player would.
  bool register_account(const std::string& email, const std::string& nickname, const std::string& password) {
    auto r = control_.Post("/api/v1/register",
                           json{{"email", email}, {"nickname", nickname}, {"password", password}}.dump(),
                           "application/json");
    return r && r->status == 200;
  }

 private:
  explicit Server(testsupport::DevServer server)
      : server_(std::move(server)), control_(server_.host(), server_.port()) {
    control_.set_read_timeout(std::chrono::seconds(30));
  }

  testsupport::DevServer server_;
  httplib::Client control_;
};

class LauncherWindow : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { display_ = new fixtures::VirtualDisplay(); }
  static void TearDownTestSuite() {
    delete display_;
    display_ = nullptr;
  }

  // A server root with a status, a news item and an overlay of one file, and
  // a game folder whose "Drovnika.exe" writes a marker and ends at once.
  void SetUp() override {
    ASSERT_FALSE(display_->name().empty()) << "Xvfb did not start";
    write_file(root / "status.json",
               R"({"project":"VELMORA","gameVersion":"0.9.1","servers":[)"
               R"({"id":"ger","name":"Германия","online":true,"players":12,"inBattle":3}],)"
               R"("motd":"Тестовое сообщение дня"})");
    write_file(root / "news.json", R"([{"id":1,"title":"Новость","date":"2026-12-10","body":"Текст новости."}])");
    write_file(root / "overlay" / "data" / "readme.txt", "overlay file\n");
    write_file(game / "Drovnika.exe", game_script());
    fs::permissions(game / "Drovnika.exe", fs::perms::owner_all, fs::perm_options::add);
  }

  // The stand-in game: writes "started" into the marker file.
  std::string game_script() const { return "#!/bin/sh\necho started >'" + marker().string() + "'\n"; }

  // Starts a dev server for `server_root` on `host` (127.0.0.1 is kept free:
  // the settings drop servers there).
  Server* start_server(const fs::path& server_root, const std::string& host = "127.0.0.2",
                       std::vector<std::string> extra = {}) {
    auto server = Server::start(server_root, host, std::move(extra));
    if (!server) return nullptr;
    servers_.push_back(std::move(server));
    return servers_.back().get();
  }

  // config.json naming `servers` ("Тест 1", "Тест 2", …), `selected` and the
  // game folder.
  void write_config(const std::vector<Server*>& servers, std::size_t selected = 0) {
    json list = json::array();
    for (std::size_t i = 0; i < servers.size(); ++i)
      list.push_back({{"name", "Тест " + std::to_string(i + 1)}, {"api_base", servers[i]->base_url()}});
    write_file(config_path(), json{{"client_dir", game.string()},
                                   {"servers", list},
                                   {"selected", selected},
                                   {"after_launch", "nothing"}}
                                  .dump());
  }

  // Starts `binary`; without a server yet, first one for `root` and a
  // configuration naming it.
  std::unique_ptr<Process> start_launcher(const std::string& binary = kLauncher) {
    if (servers_.empty()) {
      if (!start_server(root.path())) return nullptr;
      write_config({servers_.front().get()});
    }
    Process::Options o;
    o.env["VELMORA_LAUNCHER_HOME"] = home.path().string();
    o.env["DISPLAY"] = display_->name();
    o.env["WAYLAND_DISPLAY"] = std::nullopt;
    for (const char* name : {"http_proxy", "https_proxy", "all_proxy", "HTTPS_PROXY", "ALL_PROXY"})
      o.env[name] = std::nullopt;
    o.capture_stderr = true;
    return std::make_unique<Process>(std::vector<std::string>{binary}, o);
  }

  // Starts the launcher and waits until its main button shows.
  std::unique_ptr<Process> start_and_wait(const std::string& binary = kLauncher) {
    auto launcher = start_launcher(binary);
    if (!launcher) return nullptr;
    if (!eventually([&] { return shows(kMainButton); }, kDeadline)) {
      ADD_FAILURE() << "main button: " << pixel(kMainButton.x, kMainButton.y)
                    << "; stderr: " << launcher->drain_stderr();
      return nullptr;
    }
    return launcher;
  }

  Server& server(std::size_t i = 0) { return *servers_.at(i); }

  fixtures::RunResult tool(const std::string& verb, const std::vector<std::string>& args = {}) const {
    return display_->window_tool(verb, kTitle, args);
  }

  void click(Point p) const {
    auto r = tool("click", {std::to_string(p.x), std::to_string(p.y)});
    ASSERT_EQ(r.code, 0) << "click at " << p.x << "," << p.y << ": " << r.err;
  }

  // The window resized to `width` × `height`, as a window manager would; true
  // once its size is seen.
  bool resize(int width, int height) const {
    const std::string size = std::to_string(width) + "x" + std::to_string(height);
    if (tool("resize", {std::to_string(width), std::to_string(height)}).code != 0) return false;
    return eventually([&] { return tool("find").out.find(size) != std::string::npos; }, kDeadline);
  }

  // Escape held until the dialog is gone: the toolkit sees a key only in a
  // frame that finds it down, so a press and release sent together could
  // pass unseen.
  void dismiss_dialog() const {
    xdotool("keydown", {"Escape"});
    EXPECT_TRUE(eventually([&] { return no_dialog(); }, kDeadline)) << "the dialog stays";
    xdotool("keyup", {"Escape"});
  }

  // The pointer to `p` in the window, without a click; the left button
  // held down and let go where the pointer is.
  void hover(Point p) const {
    const auto found = tool("find");
    ASSERT_EQ(found.code, 0) << found.err;
    const std::string id = found.out.substr(0, found.out.find(' '));
    xdotool("mousemove", {"--window", id, std::to_string(p.x), std::to_string(p.y)});
  }
  void press_button() const { xdotool("mousedown", {"1"}); }
  void release_button() const { xdotool("mouseup", {"1"}); }

  void hold_key(const std::string& name) const { xdotool("keydown", {name}); }
  void release_key(const std::string& name) const { xdotool("keyup", {name}); }

  // Keys and text go through the X server's test extension to the window
  // that has the input focus: the launcher's, the only one on the display.
  void keys(const std::vector<std::string>& names) const { xdotool("key", names); }
  void type(const std::string& text) const { xdotool("type", {"--delay", "30", text}); }

  // Clicks an empty text field, waits until it takes input (its text
  // cursor shows at its left edge: characters typed earlier would go
  // nowhere), then types into it.
  void fill(Point field, const std::string& text) const {
    click(field);
    EXPECT_TRUE(eventually([&] { return cursor_shown(field); }, kDeadline)) << "the field at " << field.y << " is not active";
    type(text);
  }

  // The text cursor of an empty field: a pixel of the text colour just
  // inside the field's left border, on the row through `field`.
  bool cursor_shown(Point field) const {
    const auto row = pixels(0, field.y, field.x, 1);
    const auto border = std::find(row.rbegin(), row.rend(), rgb::kWidgetBorder);
    if (border == row.rend()) return false;
    const auto left = row.rend() - border;  // one past the border
    for (auto i = left; i < std::min<std::ptrdiff_t>(left + 14, static_cast<std::ptrdiff_t>(row.size())); ++i)
      if (near(row[i], rgb::kText, 40)) return true;
    return false;
  }

  std::string pixel(int x, int y) const {
    auto r = tool("pixel", {std::to_string(x), std::to_string(y)});
    return r.code == 0 ? r.out.substr(0, r.out.find('\n')) : "error " + std::to_string(r.code) + ": " + r.err;
  }
  bool shows(const Spot& spot) const { return pixel(spot.x, spot.y) == spot.colour; }

  // The colours of a rectangle, row after row.
  std::vector<std::string> pixels(int x, int y, int width, int height) const {
    auto r = tool("pixels", {std::to_string(x), std::to_string(y), std::to_string(width), std::to_string(height)});
    std::vector<std::string> out;
    if (r.code != 0) return out;
    for (std::size_t at = 0; at + 6 <= r.out.size(); at += 7) out.push_back(r.out.substr(at, 6));
    return out;
  }
  std::vector<std::string> column(int x, int y0, int y1) const { return pixels(x, y0, 1, y1 - y0 + 1); }

  // A dialog is open: the backdrop beside it is dimmed, and the row through
  // the window's middle crosses the dialog's border into its fill.
  bool dialog_shown() const {
    if (!is_dimmed(pixel(kSidePanelRightMargin.x, kSidePanelRightMargin.y), rgb::kSidePanel)) return false;
    const auto row = pixels(150, 320, 200, 1);
    auto border = std::find(row.begin(), row.end(), rgb::kDialogBorder);
    return border != row.end() && std::find(border, row.end(), rgb::kDialogFill) != row.end();
  }
  bool no_dialog() const { return shows(kSidePanelRightMargin); }

  // The dialog's left border: the first dark red pixel of the window's
  // middle row (dialogs are centred, the backdrop holds no dark red).
  std::optional<int> dialog_left() const {
    const auto row = pixels(0, 320, 500, 1);
    auto border = std::find(row.begin(), row.end(), rgb::kDialogBorder);
    if (border == row.end()) return std::nullopt;
    return static_cast<int>(border - row.begin());
  }

  // The centres of the dialog's bottom row of buttons, left to right: the
  // lowest stretch of accent fill down the content's left edge is the
  // primary button; along its top edge, below the rounded corners and above
  // the labels, lie it and the plain buttons beside it.
  std::vector<Point> dialog_buttons() const {
    std::vector<Point> out;
    const auto left = dialog_left();
    if (!left) return out;
    const int x = *left + 1 + 18 + 6, top = 40;
    const auto line = column(x, top, 639);
    auto primary = runs_of(line, rgb::kAccent, 20);
    if (primary.empty()) primary = runs_of(line, rgb::kAccentHovered, 20);
    if (primary.empty()) return out;
    const int y = top + primary.back().start + 4, centre_y = top + primary.back().middle();
    const auto row = pixels(*left, y, 1000 - *left, 1);
    for (const char* fill : {rgb::kAccent, rgb::kAccentHovered, rgb::kButton, rgb::kButtonHovered}) {
      for (const Stretch& run : runs_of(row, fill, 40)) out.push_back({*left + run.middle(), centre_y});
    }
    std::sort(out.begin(), out.end(), [](Point a, Point b) { return a.x < b.x; });
    return out;
  }

  // Clicks the dialog's button number `index` (0: the primary one).
  void click_dialog_button(std::size_t index) const {
    std::vector<Point> buttons;
    ASSERT_TRUE(eventually([&] { return (buttons = dialog_buttons()).size() > index; }, kDeadline))
        << "the dialog shows " << buttons.size() << " buttons";
    click(buttons[index]);
  }

  // The centres of the dialog's text fields crossed by column `x`, top down:
  // stretches between two border pixels that hold the fields' interior
  // colour (text inside them breaks that colour up).
  std::vector<Point> text_fields(int x) const {
    std::vector<Point> out;
    const int top = 40;
    const auto line = column(x, top, 600);
    int open = -1;
    bool interior = false;
    for (int i = 0; i < static_cast<int>(line.size()); ++i) {
      if (line[i] == rgb::kWidgetBorder || line[i] == rgb::kDialogBorder) {
        if (open >= 0 && interior && i - open > 12) out.push_back({x, top + (open + i) / 2});
        open = i;
        interior = false;
      } else if (line[i] == rgb::kDialogFill) {
        open = -1;
      } else if (line[i] == rgb::kPanel) {
        interior = true;
      }
    }
    return out;
  }

  // Saves the window as build/test-artifacts/window/<test>-<step>.png.
  void shot(const std::string& step) const {
    const fs::path folder = fs::path(VELMORA_BUILD_DIR) / "test-artifacts" / "window";
    fs::create_directories(folder);
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    const fs::path file = folder / (std::string(info->test_suite_name()) + "." + info->name() + "-" + step + ".png");
    auto r = tool("shot", {file.string()});
    EXPECT_EQ(r.code, 0) << "picture " << file << ": " << r.err;
  }

  std::string log() const { return read_file(home / "launcher.log"); }
  bool logged(const std::string& text) const { return log().find(text) != std::string::npos; }
  bool eventually_logged(const std::string& text) const {
    return eventually([&] { return logged(text); }, kDeadline);
  }

  fs::path marker() const { return home / "game-started"; }
  fs::path config_path() const { return home / "config.json"; }
  json config() const { return json::parse(read_file(config_path()), nullptr, false); }

  void close_and_expect_exit(Process& launcher) {
    ASSERT_EQ(tool("close").code, 0);
    auto code = launcher.wait(std::chrono::seconds(30));
    ASSERT_TRUE(code) << "the launcher did not exit after its window was closed";
    EXPECT_EQ(*code, 0);
  }

  fixtures::TempDir home;
  fixtures::TempDir root;
  fs::path game = home / "game";
  static fixtures::VirtualDisplay* display_;

 private:
  void xdotool(const std::string& verb, const std::vector<std::string>& args) const {
    Process::Options o;
    o.env["DISPLAY"] = display_->name();
    std::vector<std::string> argv{"xdotool", verb};
    argv.insert(argv.end(), args.begin(), args.end());
    auto r = fixtures::run(argv, o, std::chrono::seconds(30));
    ASSERT_EQ(r.code, 0) << "xdotool " << verb << ": " << r.err;
  }

  std::vector<std::unique_ptr<Server>> servers_;
};

inline fixtures::VirtualDisplay* LauncherWindow::display_ = nullptr;

}  // namespace velmora::window_testing
