// Benchmark helper: starts the launcher and measures what the player waits
// for and what the idle window costs.
//
//   window-probe --title TITLE [--idle S] [--busy S] -- COMMAND [ARGS...]
//
// Prints, one per line:
//   first_frame_ms N   process start to the first frame with the side panel
//                      drawn (its fill #161619 at a point of the panel)
//   idle_cpu_percent P CPU time of the launcher (all threads, user + system)
//                      over S seconds of doing nothing, in % of one core
//   busy_cpu_percent P with --busy: clicks the main button, then the
//                      dialog's primary button (the first pixel of the
//                      accent #C81E24 outside the dimmed main window), and
//                      measures S seconds of the task running
// Then it closes the window the way a window manager does and waits for the
// launcher to exit. Exit code 1 when a step fails. Linux/X11 only.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "x11_find.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr unsigned long kSidePanel = 0x161619;
constexpr unsigned long kAccent = 0xC81E24;
constexpr int kSidePanelWidth = 340;

// Reading a window that is not mapped yet fails with an X error; the
// default handler would end the probe, so errors are only counted.
int x_errors = 0;
int ignore_x_error(Display*, XErrorEvent*) {
  ++x_errors;
  return 0;
}

using DisplayPtr = std::unique_ptr<Display, x11tools::DisplayCloser>;

std::optional<Window> find_window(Display* d, Window w, const std::string& title) {
  const Window found = x11tools::find_window(d, w, title);
  return found ? std::optional<Window>(found) : std::nullopt;
}

struct Geometry {
  int width = 0, height = 0;
};

Geometry geometry(Display* d, Window w) {
  XWindowAttributes a{};
  XGetWindowAttributes(d, w, &a);
  return {a.width, a.height};
}

// The window's pixels as 0xRRGGBB, row by row; empty when it cannot be read.
std::vector<unsigned long> pixels(Display* d, Window w, const Geometry& g) {
  XImage* image = XGetImage(d, w, 0, 0, g.width, g.height, AllPlanes, ZPixmap);
  if (!image) return {};
  std::vector<unsigned long> out(static_cast<std::size_t>(g.width) * g.height);
  for (int y = 0; y < g.height; ++y)
    for (int x = 0; x < g.width; ++x) out[static_cast<std::size_t>(y) * g.width + x] = XGetPixel(image, x, y) & 0xFFFFFF;
  XDestroyImage(image);
  return out;
}

unsigned long pixel(Display* d, Window w, int x, int y) {
  XImage* image = XGetImage(d, w, x, y, 1, 1, AllPlanes, ZPixmap);
  if (!image) return 0xFFFFFFFF;
  const unsigned long p = XGetPixel(image, 0, 0) & 0xFFFFFF;
  XDestroyImage(image);
  return p;
}

// User + system CPU time of a process and its threads, in seconds.
double cpu_seconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(in, line);
  const auto close = line.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream rest(line.substr(close + 2));
  std::string field;
  unsigned long long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && rest >> field; ++i) {
    if (i == 14) utime = std::stoull(field);
    if (i == 15) stime = std::stoull(field);
  }
  return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

double cpu_percent_over(pid_t pid, double seconds) {
  const double before = cpu_seconds(pid);
  const auto t0 = Clock::now();
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
  return 100.0 * (cpu_seconds(pid) - before) / wall;
}

void click(Display* d, Window w, int x, int y) {
  int rx = 0, ry = 0;
  Window child;
  XTranslateCoordinates(d, w, DefaultRootWindow(d), x, y, &rx, &ry, &child);
  XTestFakeMotionEvent(d, -1, rx, ry, 0);
  XSync(d, False);
  std::this_thread::sleep_for(milliseconds(100));
  XTestFakeButtonEvent(d, 1, True, 0);
  XSync(d, False);
  std::this_thread::sleep_for(milliseconds(100));
  XTestFakeButtonEvent(d, 1, False, 0);
  XSync(d, False);
}

// The centre of the lowest run of the accent colour in columns [x0, x1).
std::optional<std::pair<int, int>> find_accent(const std::vector<unsigned long>& px, const Geometry& g, int x0, int x1) {
  for (int y = g.height - 1; y >= 0; --y) {
    int first = -1, last = -1;
    for (int x = x0; x < x1; ++x)
      if (px[static_cast<std::size_t>(y) * g.width + x] == kAccent) {
        if (first < 0) first = x;
        last = x;
      }
    if (first >= 0 && last - first > 40) return std::pair{(first + last) / 2, y - 8};
  }
  return std::nullopt;
}

bool wait_exit(pid_t pid, milliseconds limit) {
  const auto end = Clock::now() + limit;
  while (Clock::now() < end) {
    if (waitpid(pid, nullptr, WNOHANG) == pid) return true;
    std::this_thread::sleep_for(milliseconds(20));
  }
  return false;
}

int fail(pid_t pid, const char* what) {
  std::fprintf(stderr, "window-probe: %s\n", what);
  if (pid > 0) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::string title;
  double idle = 0, busy = 0;
  int i = 1;
  for (; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--") break;
    if (i + 1 >= argc) return fail(0, "an option lacks its value");
    if (a == "--title") title = argv[++i];
    else if (a == "--idle") idle = std::atof(argv[++i]);
    else if (a == "--busy") busy = std::atof(argv[++i]);
    else return fail(0, "unknown option");
  }
  if (title.empty() || i + 1 >= argc) return fail(0, "usage: window-probe --title T [--idle S] [--busy S] -- CMD...");

  DisplayPtr display(XOpenDisplay(nullptr));
  if (!display) return fail(0, "cannot open the display");
  Display* d = display.get();
  XSetErrorHandler(ignore_x_error);

  const auto start = Clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    execvp(argv[i + 1], argv + i + 1);
    _exit(127);
  }
  if (pid < 0) return fail(0, "cannot start the command");

  std::optional<Window> window;
  Geometry g;
  const auto deadline = start + std::chrono::seconds(60);
  for (;;) {
    if (Clock::now() > deadline) return fail(pid, "no first frame within 60 s");
    if (waitpid(pid, nullptr, WNOHANG) == pid) return fail(0, "the launcher exited before its first frame");
    if (!window) window = find_window(d, DefaultRootWindow(d), title);
    if (window) {
      g = geometry(d, *window);
      if (g.width > kSidePanelWidth && pixel(d, *window, g.width - kSidePanelWidth / 2, g.height / 2) == kSidePanel)
        break;
    }
    std::this_thread::sleep_for(milliseconds(2));
  }
  const double first_frame = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  std::printf("first_frame_ms %.0f\n", first_frame);
  std::fflush(stdout);

  if (idle > 0) {
    std::this_thread::sleep_for(std::chrono::seconds(2));  // let start-up requests settle
    std::printf("idle_cpu_percent %.2f\n", cpu_percent_over(pid, idle));
    std::fflush(stdout);
  }

  if (busy > 0) {
    auto px = pixels(d, *window, g);
    const auto main_button = find_accent(px, g, g.width - kSidePanelWidth, g.width);
    if (!main_button) return fail(pid, "no main button found");
    std::fprintf(stderr, "window-probe: main button at %d,%d\n", main_button->first, main_button->second);
    click(d, *window, main_button->first, main_button->second);
    // The dialog: the only undimmed accent left on screen.
    std::optional<std::pair<int, int>> primary;
    for (int tries = 0; tries < 300 && !primary; ++tries) {
      std::this_thread::sleep_for(milliseconds(100));
      px = pixels(d, *window, g);
      if (!px.empty() && px[static_cast<std::size_t>(g.height / 2) * g.width + g.width - kSidePanelWidth / 2] != kSidePanel)
        primary = find_accent(px, g, 0, g.width);
    }
    if (!primary) return fail(pid, "no dialog with a primary button appeared");
    std::fprintf(stderr, "window-probe: dialog button at %d,%d\n", primary->first, primary->second);
    click(d, *window, primary->first, primary->second);
    std::this_thread::sleep_for(std::chrono::seconds(2));
    std::printf("busy_cpu_percent %.2f\n", cpu_percent_over(pid, busy));
    std::fflush(stdout);
  }

  x11tools::request_close(d, *window);
  if (!wait_exit(pid, milliseconds(10000))) return fail(pid, "the launcher did not exit after its window was closed");
  return 0;
}
