// The window as a player sees it, on screenshots of the real launcher: the
// layout at 150 % display scaling, long server texts inside their boxes, a
// dialog that holds still while it grows, and the colours of the scheme
// where the pointer and the state put them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "window/window_fixture.h"

namespace velmora::window_testing {
namespace {

// The first and last index of `line` whose colour is `colour` (within
// `tolerance` per channel).
std::optional<std::pair<int, int>> extent_of(const std::vector<std::string>& line, const std::string& colour,
                                             int tolerance = 0) {
  const auto is = [&](const std::string& c) { return near(c, colour, tolerance); };
  const auto first = std::find_if(line.begin(), line.end(), is);
  if (first == line.end()) return std::nullopt;
  const auto last = std::find_if(line.rbegin(), line.rend(), is);
  return std::pair{static_cast<int>(first - line.begin()), static_cast<int>(line.rend() - last) - 1};
}

// A character below U+0800 in UTF-8.
std::string utf8_of(char32_t c) {
  return {static_cast<char>(0xC0 | (c >> 6)), static_cast<char>(0x80 | (c & 0x3F))};
}

// Text drawn in the text colour: near #E4E0D8 (its edges blend).
bool is_text(const std::string& colour) { return near(colour, rgb::kText, 60); }

// ---- 150 % display scaling ---------------------------------------------------

// The X server tells programs its scaling through the resource Xft.dpi
// (96 = 100 %), loaded before the launcher starts.
class ScaledWindow : public LauncherWindow {
 protected:
  static void SetUpTestSuite() {
    // A screen larger than the scaled window, which it shows whole.
    display_ = new fixtures::VirtualDisplay("1920x1200");
    fixtures::TempDir dir;
    write_file(dir / "resources", "Xft.dpi: 144\n");
    Process::Options o;
    o.env["DISPLAY"] = display_->name();
    const auto r = fixtures::run({"xrdb", "-nocpp", "-merge", (dir / "resources").string()}, o, std::chrono::seconds(30));
    ASSERT_EQ(r.code, 0) << "xrdb: " << r.err;
  }
};

TEST_F(ScaledWindow, OpensAtItsLogicalSizeTimesOneAndAHalfWithEverythingScaled) {
  auto launcher = start_launcher();
  ASSERT_TRUE(launcher);
  // The main button at its place in the 1500 × 960 window: the side panel
  // 510 wide, its margin 21, the button 105 high above 2 × 51 + 6 + 24 and
  // the side panel's bottom margin over the idle footer (60 high).
  const Spot main_button{"main button", 1035, 660, rgb::kAccent};
  ASSERT_TRUE(eventually([&] { return shows(main_button); }, kDeadline))
      << pixel(main_button.x, main_button.y) << "\n" << launcher->drain_stderr();
  shot("scaled");
  const auto found = tool("find");
  EXPECT_NE(found.out.find(" 1500x960"), std::string::npos) << found.out;

  // The header line 3 high; the side panel starts 510 from the right edge.
  const auto line = column(300, 0, 300);
  EXPECT_EQ(std::count(line.begin(), line.end(), rgb::kHeaderLine), 3);
  const auto row = pixels(900, 400, 200, 1);
  const auto side = std::find(row.begin(), row.end(), rgb::kSidePanel);
  ASSERT_NE(side, row.end());
  EXPECT_EQ(900 + (side - row.begin()), 990);
  // The main button 105 high, its side margin 21.
  const auto button = runs_of(column(1035, 500, 880), rgb::kAccent, 20);
  ASSERT_FALSE(button.empty());
  EXPECT_NEAR(button.front().length, 105 - 2, 1);
  // "VELMORA" in bold 39 (26 at 100 %, where its capitals stand 17 high).
  std::optional<int> top, bottom;
  for (int y = 0; y < 100; ++y) {
    const auto cells = pixels(100, y, 300, 1);
    if (std::any_of(cells.begin(), cells.end(), is_text)) {
      if (!top) top = y;
      bottom = y;
    }
  }
  ASSERT_TRUE(top && bottom);
  EXPECT_NEAR(*bottom - *top + 1, 25, 1) << "capitals from " << *top << " to " << *bottom;

  // A click at the scaled place of the main button reaches it.
  click({1245, 694});
  EXPECT_TRUE(eventually_logged("task Play started")) << log();
  close_and_expect_exit(*launcher);
}

// ---- Long texts ------------------------------------------------------------

class LongTexts : public LauncherWindow {
 protected:
  void SetUp() override {
    LauncherWindow::SetUp();
    // 200 characters.
    std::u32string wide;
    while (wide.size() < 200) wide += U"Сервер-с-очень-длинным-названием-";
    wide.resize(200);
    std::string name;
    for (char32_t c : wide) name += c < 0x80 ? std::string(1, static_cast<char>(c)) : utf8_of(c);
    write_file(root / "status.json",
               json{{"project", "VELMORA"},
                    {"gameVersion", "0.9.1"},
                    {"servers", json::array({{{"id", "ger"}, {"name", name}, {"online", true}, {"players", 12},
                                              {"inBattle", 3}}})},
                    {"motd", "Двойной опыт ✓ ★ до полуночи"}}
                   .dump());
    std::string title;
    for (int i = 0; i < 8; ++i) title += "Очень длинный заголовок новости ";
    write_file(root / "news.json",
               json::array({{{"id", 1}, {"title", title}, {"date", "2026-12-10"}, {"body", "Текст ✓ ★"}}}).dump());
    // A game folder 200 characters deep.
    std::string deep = "очень_длинная_папка_игры";
    while (deep.size() < 200) deep += "/папка";
    long_game = game / deep;
    fs::create_directories(long_game);
    write_file(long_game / "Drovnika.exe", game_script());
  }

  void write_long_config() {
    write_config({&server()});
    json c = config();
    c["client_dir"] = long_game.string();
    write_file(config_path(), c.dump());
  }

  fs::path long_game;
};

TEST_F(LongTexts, StayInsideTheirBoxes) {
  ASSERT_TRUE(start_server(root.path()));
  write_long_config();
  auto launcher = start_and_wait();
  ASSERT_TRUE(launcher);
  // The status line: a green dot, then the name, shortened so that
  // "— онлайн" ends inside the card (its inner margin ends at 974).
  std::optional<int> status_row;
  ASSERT_TRUE(eventually(
      [&] {
        for (int y = 120; y < 200 && !status_row; ++y) {
          const auto dot = pixels(686, y, 12, 1);
          if (std::any_of(dot.begin(), dot.end(), [](const std::string& c) { return near(c, "5CC85A", 20); }))
            status_row = y + 1;
        }
        return status_row.has_value();
      },
      kDeadline));
  shot("long-texts");
  std::optional<int> rightmost;
  for (int y = *status_row - 6; y <= *status_row + 6; ++y) {
    const auto cells = pixels(700, y, 300, 1);
    for (int i = 0; i < static_cast<int>(cells.size()); ++i)
      if (is_text(cells[i])) rightmost = std::max(rightmost.value_or(0), 700 + i);
  }
  ASSERT_TRUE(rightmost);
  EXPECT_LE(*rightmost, 974) << "the status line runs past the card's margin";
  EXPECT_GE(*rightmost, 900) << "the status line is shorter than the card allows";
  // The folder line of the footer ends before "Лаунчер v1.0.0".
  const auto footer = pixels(18, 616, 964, 1);
  int muted_gap = 0, longest_gap = 0;
  for (const std::string& c : footer) {
    muted_gap = c == rgb::kPanel ? muted_gap + 1 : 0;
    longest_gap = std::max(longest_gap, muted_gap);
  }
  EXPECT_GE(longest_gap, 8) << "the folder line runs into the version";

  // Settings: "Выбрать…" whole inside the dialog, right of the shortened
  // path: its fill followed by its own border before the dialog's.
  click(kSettingsButton);
  ASSERT_TRUE(eventually([&] { return dialog_shown(); }, kDeadline)) << log();
  shot("settings");
  const auto left = dialog_left();
  ASSERT_TRUE(left);
  const int right = 1000 - *left - 1;
  bool found = false;
  for (int y = 60; y < 300 && !found; ++y) {
    const auto row = pixels(0, y, 1000, 1);
    for (const Stretch& run : runs_of(row, rgb::kButton, 40)) {
      const int end = run.start + run.length;
      if (end < right && (row[end] == rgb::kWidgetBorder || row[end + 1] == rgb::kWidgetBorder)) found = true;
    }
  }
  EXPECT_TRUE(found) << "no whole button inside the dialog (right border at " << right << ")";
  dismiss_dialog();
  close_and_expect_exit(*launcher);
}

// The caption of a download and the speed beside it do not overlap: the
// caption ends before the speed text begins, "Отмена" at the right.
TEST_F(LongTexts, TaskCaptionGivesWayToTheSpeedAndCancel) {
  std::string deep = "data";
  while (deep.size() < 200) deep += "/очень_длинная_папка";
  write_file(root / "overlay" / deep / "файл.pak", std::string(64 * 1024, 'x'));
  ASSERT_TRUE(start_server(root.path()));
  write_config({&server()});
  server().add_fault({{"path", "/files/*"}, {"kind", "trickle"}, {"bytes", 1024}, {"interval_ms", 100}});
  auto launcher = start_and_wait();
  ASSERT_TRUE(launcher);
  click(kMainButtonCentre);
  ASSERT_TRUE(eventually_logged("task Play started")) << log();
  // Busy: the main button dark red with its white label.
  ASSERT_TRUE(eventually([&] { return pixel(690, 440) == rgb::kHeaderLine; }, kDeadline)) << pixel(690, 440);
  const auto label = pixels(674, 380, 312, 110);
  EXPECT_TRUE(std::any_of(label.begin(), label.end(), [](const std::string& c) { return c == "FFFFFF"; }))
      << "the busy main button's label is not white";
  // The speed text shows once bytes arrived: the caption row holds three
  // groups of text (caption, speed, "Отмена") with a gap between each.
  auto text_columns = [&] {
    std::vector<bool> any(964, false);
    for (int y = 0; y < 40; ++y) {
      const auto row = pixels(18, 540 + y, 964, 1);
      for (std::size_t x = 0; x < row.size(); ++x)
        if (near(row[x], rgb::kText, 60) || near(row[x], "969088", 12)) any[x] = true;
    }
    return any;
  };
  std::vector<Stretch> groups;
  ASSERT_TRUE(eventually(
      [&] {
        const auto any = text_columns();
        groups.clear();
        for (int x = 0, n = static_cast<int>(any.size()); x < n;) {
          if (!any[x]) {
            ++x;
            continue;
          }
          int end = x;
          // Letters of one text are at most a space apart.
          while (end < n && std::any_of(any.begin() + end, any.begin() + std::min(n, end + 8), [](bool b) { return b; }))
            ++end;
          groups.push_back({x, end - x});
          x = end;
        }
        return groups.size() >= 3 || logged("task Play finished");
      },
      kDeadline));
  shot("busy");
  ASSERT_GE(groups.size(), 3u) << "caption, speed and cancel not told apart\n" << log();
  EXPECT_FALSE(logged("task Play finished")) << "the download ended before the footer was seen";
  close_and_expect_exit(*launcher);
}

// At the smallest size, with a task running (the footer at its tallest) and
// every card shown, the update card stands whole between the status card
// and the action block; the status scrolls above it if it must.
TEST_F(LongTexts, EveryCardStaysReadableAtTheSmallestSizeWhileATaskRuns) {
  // "Позже" of the update offer, at the right of its three buttons.
  constexpr Point kLaterButton{660, 352};
  write_file(root / "launcher.json", R"({"latest": "2.0.0", "file": "velmora-launcher-2.0.0"})");
  write_file(root / "launcher" / "velmora-launcher-2.0.0", "new launcher");
  write_file(root / "overlay" / "data" / "big.bin", std::string(1024 * 1024, 'x'));
  ASSERT_TRUE(start_server(root.path()));
  write_config({&server()});
  server().add_fault({{"path", "/files/*"}, {"kind", "trickle"}, {"bytes", 1024}, {"interval_ms", 100}});
  auto launcher = start_launcher();
  ASSERT_TRUE(launcher);
  // The update offer opens first; "later" leaves the card in the panel.
  ASSERT_TRUE(eventually([&] { return dialog_shown(); }, kDeadline)) << log();
  click(kLaterButton);
  ASSERT_TRUE(eventually([&] { return no_dialog(); }, kDeadline));
  click(kMainButtonCentre);
  ASSERT_TRUE(eventually_logged("task Play started")) << log();
  ASSERT_TRUE(resize(880, 560));
  // Busy in the smaller window, down x = 860 (clear of every label): the
  // main button dark red, above where it ends in the larger one (498), the
  // footer at its tallest; and above it the update card's top and bottom
  // borders. The layout may take a frame or two to settle after the resize.
  std::optional<std::pair<int, int>> button;
  std::vector<Stretch> borders;
  const bool settled = eventually(
      [&] {
        const auto runs = runs_of(column(860, 80, 480), rgb::kHeaderLine, 40);
        if (runs.empty()) return false;
        button = {80 + runs[0].start, 80 + runs[0].start + runs[0].length - 1};
        if (button->second >= 440) return false;
        std::vector<std::string> edge = column(860, 80, button->first - 1);
        for (std::string& c : edge) c = near(c, rgb::kAmber, 40) ? "amber" : "";
        borders = runs_of(edge, "amber");
        return borders.size() == 2;
      },
      kDeadline);
  shot("smallest-busy");
  ASSERT_TRUE(button && button->second < 440) << "the smaller window's busy main button is not seen\n" << log();
  EXPECT_FALSE(logged("task Play finished")) << "the download ended before the panel was seen";
  ASSERT_TRUE(settled) << "the update card is not whole above the main button (" << borders.size()
                       << " border rows seen)";
  // Its text and button between them: 72 high in all.
  EXPECT_GE(borders[1].start - borders[0].start, 60) << "the update card is squeezed";
  // The server's line above it: its green dot.
  const auto status = pixels(560, 90, 20, 80 + borders[0].start - 90);
  EXPECT_TRUE(std::any_of(status.begin(), status.end(), [](const std::string& c) { return near(c, "5CC85A", 20); }))
      << "the server's state is out of sight";
  // The action block's last row, whose "Открыть папку игры" stays enabled,
  // whole under the main button (down its left edge, clear of its label).
  EXPECT_FALSE(runs_of(column(558, button->second, 559), rgb::kButton, 30).empty())
      << "the last row of the action block is cut";
  close_and_expect_exit(*launcher);
}

// ---- A dialog holds still ----------------------------------------------------

TEST_F(LauncherWindow, RegistrationDialogKeepsItsTopEdgeWhenMessagesAppear) {
  auto launcher = start_and_wait();
  ASSERT_TRUE(launcher);
  click(kRegistrationButton);
  ASSERT_TRUE(eventually([&] { return dialog_shown(); }, kDeadline)) << log();
  // The dialog's top edge: the first dark red row down the window's middle.
  auto edges = [&] { return extent_of(column(500, 0, 639), rgb::kDialogBorder); };
  std::optional<std::pair<int, int>> before;
  ASSERT_TRUE(eventually([&] { return (before = edges()).has_value(); }, kDeadline));
  shot("empty-form");
  // Submitting the empty form shows a message under every field.
  click_dialog_button(0);
  std::optional<std::pair<int, int>> after;
  ASSERT_TRUE(eventually([&] { return (after = edges()) && after->second > before->second + 20; }, kDeadline))
      << "the dialog did not grow: bottom " << before->second << " → " << (after ? after->second : -1);
  shot("messages");
  EXPECT_EQ(after->first, before->first) << "the dialog's top edge moved";
  dismiss_dialog();
  close_and_expect_exit(*launcher);
}

// ---- Colours ---------------------------------------------------------------

TEST_F(LauncherWindow, ColoursOfTheSchemeFollowThePointerAndTheState) {
  auto launcher = start_and_wait();
  ASSERT_TRUE(launcher);
  // "Настройки" (x 834–986, y 552–586): border #3A3435 at rest, #C81E24
  // under the pointer, #E02A30 while pressed.
  const Point border{910, 552};
  EXPECT_EQ(pixel(border.x, border.y), rgb::kWidgetBorder);
  hover({910, 569});
  EXPECT_TRUE(eventually([&] { return pixel(border.x, border.y) == rgb::kAccent; }, kDeadline))
      << pixel(border.x, border.y);
  shot("hovered");
  // Pressed over a plain area only: pressing "Настройки" would open it on
  // release, so the pointer leaves before the button goes up.
  press_button();
  EXPECT_TRUE(eventually([&] { return pixel(border.x, border.y) == rgb::kAccentHovered; }, kDeadline))
      << pixel(border.x, border.y);
  shot("pressed");
  hover({300, 600});
  release_button();

  // The server drop-down filled #2A2728 (x 812–982 at 100 %).
  EXPECT_EQ(pixel(840, 44), rgb::kButton);
  // The header's content centred on its height: the logo as far from the
  // top as from the header line.
  const auto logo = extent_of(column(30, 0, 120), rgb::kAccent, 24);
  const auto line = extent_of(column(300, 0, 120), rgb::kHeaderLine);
  ASSERT_TRUE(logo && line);
  EXPECT_NEAR(logo->first, line->first - 1 - logo->second, 1)
      << "logo " << logo->first << "–" << logo->second << ", line at " << line->first;

  // A dialog's backdrop is at its full dimness in the first picture that
  // shows the dialog, and the buttons inside have the scheme's borders.
  click(kRegistrationButton);
  std::vector<std::string> row;
  ASSERT_TRUE(eventually(
      [&] {
        row = pixels(0, 320, 1000, 1);
        return std::find(row.begin(), row.end(), rgb::kDialogBorder) != row.end();
      },
      kDeadline));
  EXPECT_TRUE(is_dimmed(row[993], rgb::kSidePanel)) << row[993];
  EXPECT_TRUE(is_dimmed(pixel(6, 300), rgb::kPanel)) << pixel(6, 300);
  std::vector<Point> buttons;
  ASSERT_TRUE(eventually([&] { return (buttons = dialog_buttons()).size() == 2; }, kDeadline));
  const auto edge = column(buttons[1].x, buttons[1].y - 30, buttons[1].y);
  EXPECT_NE(std::find(edge.begin(), edge.end(), rgb::kWidgetBorder), edge.end())
      << "the dialog's plain button has no #3A3435 border";
  EXPECT_EQ(std::find(edge.begin(), edge.end(), rgb::kDialogBorder), edge.end())
      << "the dialog's plain button has a dark red border";
  shot("dialog");
  dismiss_dialog();
  close_and_expect_exit(*launcher);
}

}  // namespace
}  // namespace velmora::window_testing
