// Program entry: prepares the log, removes self-update leftovers, opens the
// window and runs the frame loop until the window closes.
#include <GLFW/glfw3.h>
#include <imgui.h>
#include <imgui_impl_glfw.h>
#include <imgui_impl_opengl2.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

#include "config/config.h"
#include "logging/logging.h"
#include "main/icon.h"
#include "main/startup.h"
#include "platform/platform.h"
#include "ui/app/app.h"
#include "ui/fonts/fonts.h"
#include "ui/view/dialogs.h"
#include "ui/view/main_window.h"
#include "ui/view/panels.h"
#include "ui/view/theme.h"

namespace velmora {
namespace {

// The last error GLFW reported, for the start-up failure message.
std::string& glfw_error_text() {
  static std::string text;
  return text;
}

void on_glfw_error(int code, const char* description) {
  glfw_error_text() = std::string(description ? description : "unknown error") + " (GLFW error " +
                      std::to_string(code) + ")";
}

std::string glfw_failure(const char* what) {
  std::string detail = glfw_error_text();
  return detail.empty() ? std::string(what) : std::string(what) + ": " + detail;
}

// Redraw requests come from worker threads, possibly while the window
// system shuts down: they pass only while the gate is open, and closing it
// waits for a request in progress.
class RedrawGate {
 public:
  void request() {
    std::lock_guard lock(mutex_);
    if (open_) glfwPostEmptyEvent();
  }
  void close() {
    std::lock_guard lock(mutex_);
    open_ = false;
  }

 private:
  std::mutex mutex_;
  bool open_ = true;
};

// When the frame loop must run its next frame: the earliest time asked for
// since the last frame, or none (wait for input alone). One input event
// takes the toolkit a few frames (a click is pressed in one and released in
// the next; a closed dialog gives the pointer back in the one after), so
// input is followed by a few frames without waiting.
class FrameDeadline {
 public:
  void within(std::chrono::milliseconds delay) {
    const auto at = std::chrono::steady_clock::now() + delay;
    if (!at_ || at < *at_) at_ = at;
  }
  void after_input() { frames_after_input_ = kFramesAfterInput; }
  // Waits for input or the deadline, then forgets the deadline.
  void wait() {
    if (frames_after_input_ > 0) {
      --frames_after_input_;
      at_.reset();
      glfwPollEvents();
      return;
    }
    if (!at_) {
      glfwWaitEvents();
      return;
    }
    const std::chrono::duration<double> left = *at_ - std::chrono::steady_clock::now();
    at_.reset();
    if (left.count() > 0.0)
      glfwWaitEventsTimeout(left.count());
    else
      glfwPollEvents();
  }

 private:
  static constexpr int kFramesAfterInput = 3;
  std::optional<std::chrono::steady_clock::time_point> at_ = std::chrono::steady_clock::now();
  int frames_after_input_ = 0;
};

// Which dialog App shows (its variant's index), or npos for none.
std::size_t shown_dialog(const ui::App& app) { return app.dialog ? app.dialog->index() : std::variant_npos; }

// What the window's callbacks tell the frame loop: input (for the deadline)
// and a new content scale (the window moved to a monitor of another scale).
struct WindowEvents {
  FrameDeadline deadline;
  std::optional<float> new_scale;
};

WindowEvents& events_of(GLFWwindow* window) { return *static_cast<WindowEvents*>(glfwGetWindowUserPointer(window)); }

// Tells the deadline of every input event of the window. Installed before
// the toolkit's back-end, which calls these callbacks from its own.
void on_input(GLFWwindow* window) { events_of(window).deadline.after_input(); }

void watch_window(GLFWwindow* window, WindowEvents& events) {
  glfwSetWindowUserPointer(window, &events);
  glfwSetMouseButtonCallback(window, [](GLFWwindow* w, int, int, int) { on_input(w); });
  glfwSetCursorPosCallback(window, [](GLFWwindow* w, double, double) { on_input(w); });
  glfwSetCursorEnterCallback(window, [](GLFWwindow* w, int) { on_input(w); });
  glfwSetScrollCallback(window, [](GLFWwindow* w, double, double) { on_input(w); });
  glfwSetKeyCallback(window, [](GLFWwindow* w, int, int, int, int) { on_input(w); });
  glfwSetCharCallback(window, [](GLFWwindow* w, unsigned int) { on_input(w); });
  glfwSetWindowFocusCallback(window, [](GLFWwindow* w, int) { on_input(w); });
  glfwSetWindowContentScaleCallback(window, [](GLFWwindow* w, float x, float) {
    events_of(w).new_scale = std::isfinite(x) && x > 1.0f ? x : 1.0f;
    on_input(w);
  });
}

// Physical pixels per logical pixel of the window (its monitor's display
// scaling; on X11 the Xft.dpi resource ÷ 96). Sizes below one are taken as
// one, as no display scaling goes below 100 %.
float content_scale(GLFWwindow* window) {
  float x = 1.0f, y = 1.0f;
  glfwGetWindowContentScale(window, &x, &y);
  return std::isfinite(x) && x > 1.0f ? x : 1.0f;
}

int scaled(int logical, float scale) { return static_cast<int>(std::lround(logical * scale)); }

// The minimum size in the window's physical pixels.
void limit_size(GLFWwindow* window, float scale) {
  glfwSetWindowSizeLimits(window, scaled(startup::kMinWindowWidth, scale), scaled(startup::kMinWindowHeight, scale),
                          GLFW_DONT_CARE, GLFW_DONT_CARE);
}

// Between frames: fonts baked anew at `scale`, the style's sizes and the
// minimum size scaled. GLFW keeps the window's logical size itself
// (GLFW_SCALE_TO_MONITOR).
void rebuild_atlas(ui::Fonts& fonts) {
  fonts.rebuild(ImGui::GetIO());
  ImGui_ImplOpenGL2_DestroyFontsTexture();
  ImGui_ImplOpenGL2_CreateFontsTexture();
}

void apply_scale(GLFWwindow* window, ui::Fonts& fonts, float scale) {
  fonts.set_scale(scale);
  rebuild_atlas(fonts);
  ImGui::GetStyle() = ImGuiStyle();
  ui::install_style(ImGui::GetStyle(), scale);
  limit_size(window, scale);
}

// Runs after the window and its context exist, before the first frame:
// fonts, style, settings, the portable game folder, then App.
std::unique_ptr<ui::App> create_app(GLFWwindow* window, ui::Fonts& fonts, const std::shared_ptr<RedrawGate>& gate,
                                    FrameDeadline& deadline) {
  ImGuiIO& io = ImGui::GetIO();
  const float scale = content_scale(window);
  fonts.load(io, fonts::read_ui_fonts(platform::ui_font_candidates(), platform::fallback_font_candidates()), scale);
  ui::install_style(ImGui::GetStyle(), scale);
  Config config = Config::load();
  auto detected = detect_portable_game_folder();
  ui::WindowHooks hooks;
  hooks.redraw = [gate] { gate->request(); };
  hooks.frame_within = [&deadline](std::chrono::milliseconds delay) { deadline.within(delay); };
  hooks.close = [window] { glfwSetWindowShouldClose(window, GLFW_TRUE); };
  hooks.minimise = [window] { glfwIconifyWindow(window); };
  auto app = std::make_unique<ui::App>(std::move(config), std::move(detected), ui::default_services(),
                                       std::move(hooks));
  logging::info(logging::target::kUi,
                startup::started_record(app->effective_game_folder(), selected_server(app->config).api_base));
  return app;
}

// One frame: App's logic, the main window, the dialog and what it asked for.
void run_frame(ui::App& app, const ui::Fonts& fonts, ui::PanelLayout& layout, ui::DialogPlacement& placement) {
  app.logic();
  ImGui_ImplOpenGL2_NewFrame();
  ImGui_ImplGlfw_NewFrame();
  ImGui::NewFrame();
  ui::draw_main_window(app, fonts, layout);
  const ui::DialogAction action = ui::draw_dialog_layer(app, fonts, placement);
  app.perform_action(action);
}

struct GlfwSession {
  ~GlfwSession() { glfwTerminate(); }
};

struct ImGuiSession {
  ~ImGuiSession() {
    ImGui_ImplOpenGL2_Shutdown();
    ImGui_ImplGlfw_Shutdown();
    ImGui::DestroyContext();
  }
};

// Opens the window and runs frames until it is closed. The error is the
// toolkit's text when the window or its OpenGL 2 context cannot be had.
std::expected<void, std::string> run_gui() {
  glfwSetErrorCallback(on_glfw_error);
  if (!glfwInit()) return std::unexpected(glfw_failure("cannot initialise the windowing system"));
  GlfwSession glfw;

  glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 2);
  glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 0);
  glfwWindowHintString(GLFW_X11_CLASS_NAME, startup::kAppId);
  glfwWindowHintString(GLFW_X11_INSTANCE_NAME, startup::kAppId);
  // Sizes are logical pixels: GLFW multiplies them by the monitor's content
  // scale, and follows the scale when the window moves to another monitor.
  glfwWindowHint(GLFW_SCALE_TO_MONITOR, GLFW_TRUE);
  GLFWwindow* window =
      glfwCreateWindow(startup::kWindowWidth, startup::kWindowHeight, startup::kWindowTitle, nullptr, nullptr);
  if (!window) return std::unexpected(glfw_failure("cannot create the window with an OpenGL 2.0 context"));
  const float scale = content_scale(window);
  limit_size(window, scale);
  // Where the window system did not scale the new window (X11 leaves it to
  // the client), it is given its logical size here.
  int width = 0, height = 0;
  glfwGetWindowSize(window, &width, &height);
  if (scale != 1.0f && width == startup::kWindowWidth && height == startup::kWindowHeight)
    glfwSetWindowSize(window, scaled(startup::kWindowWidth, scale), scaled(startup::kWindowHeight, scale));
  auto icon_pixels = startup::make_icon();
  GLFWimage icon{startup::kIconSize, startup::kIconSize, icon_pixels.data()};
  glfwSetWindowIcon(window, 1, &icon);
  glfwMakeContextCurrent(window);
  glfwSwapInterval(1);

  WindowEvents events;
  FrameDeadline& deadline = events.deadline;
  watch_window(window, events);

  IMGUI_CHECKVERSION();
  ImGui::CreateContext();
  ImGui::GetIO().IniFilename = nullptr;
  // A click on a number field (the download threads) types a value; a drag
  // changes it.
  ImGui::GetIO().ConfigDragClickToInputText = true;
  ImGui_ImplGlfw_InitForOpenGL(window, true);
  ImGui_ImplOpenGL2_Init();
  ImGuiSession imgui;

  auto gate = std::make_shared<RedrawGate>();
  ui::Fonts fonts;
  ui::PanelLayout layout;
  ui::DialogPlacement placement;
  std::unique_ptr<ui::App> app = create_app(window, fonts, gate, deadline);
  while (!glfwWindowShouldClose(window)) {
    deadline.wait();
    if (events.new_scale && *events.new_scale != fonts.scale()) apply_scale(window, fonts, *events.new_scale);
    events.new_scale.reset();
    // Characters of outside texts that the atlas lacks are baked before the
    // frame that shows them.
    bool uncovered = false;
    ui::visit_outside_texts(*app, [&](std::string_view s) { uncovered |= fonts.cover(s); });
    if (uncovered) rebuild_atlas(fonts);
    const std::size_t dialog_before = shown_dialog(*app);
    run_frame(*app, fonts, layout, placement);
    // A dialog opened or closed by this frame (a message from a worker, a
    // click) takes the toolkit a few more frames to appear or to give the
    // pointer back, as input does.
    if (shown_dialog(*app) != dialog_before) deadline.after_input();
    ImGui::Render();
    int w, h;
    glfwGetFramebufferSize(window, &w, &h);
    glViewport(0, 0, w, h);
    glClearColor(0.055f, 0.055f, 0.063f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    ImGui_ImplOpenGL2_RenderDrawData(ImGui::GetDrawData());
    glfwSwapBuffers(window);
  }
  app->on_exit();
  gate->close();
  return {};
}

}  // namespace
}  // namespace velmora

int main() {
  using namespace velmora;
  platform::use_large_heap_pages();
  startup::prepare_log();
  startup::clean_up_self_update();
  auto result = run_gui();
  if (!result) {
    logging::error(logging::target::kMain, "cannot start the GUI: " + result.error());
    platform::show_error_box(startup::kErrorBoxCaption, startup::gui_failure_text(result.error()));
  }
  logging::flush();
  // Background threads are not waited for. std::_Exit rather than
  // std::quick_exit, which MinGW-w64's C runtime lacks; no at_quick_exit
  // handler is registered, so both end the process the same way.
  std::_Exit(0);
}
