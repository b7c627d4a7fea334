// Program entry: prepares the log, removes self-update leftovers, opens the
// window and runs the frame loop until the window closes.
#include <GLFW/glfw3.h>
#include <imgui.h>
#include <imgui_impl_glfw.h>
#include <imgui_impl_opengl2.h>

#include <cstdio>
#include <cstdlib>
#include <expected>
#include <memory>
#include <string>

#include "config/config.h"
#include "logging/logging.h"
#include "main/icon.h"
#include "main/startup.h"
#include "platform/platform.h"
#include "ui/fonts/fonts.h"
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

// The state the window works on; built once the window and its context exist.
struct App {
  Config config;
  std::optional<fs::path> detected_folder;
  std::optional<fs::path> game_folder;
  ui::Fonts fonts;
  ui::PanelLayout layout;

  void frame() {
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    const ui::PanelRects r = ui::layout_panels(vp->WorkPos, vp->WorkSize, layout);
    ui::begin_panel(ui::kHeaderPanel, r.header_pos, r.header_size);
    ui::draw_header_title(fonts, std::string());
    layout.header_content = ui::end_panel();
    ui::begin_panel(ui::kHeaderLinePanel, r.line_pos, r.line_size);
    ui::end_panel();
    ui::begin_panel(ui::kFooterPanel, r.footer_pos, r.footer_size);
    ui::draw_footer_idle(fonts, game_folder);
    layout.footer_content = ui::end_panel();
    ui::begin_panel(ui::kSidePanel, r.side_pos, r.side_size);
    ui::end_panel();
    ui::begin_panel(ui::kCentralPanel, r.central_pos, r.central_size);
    ui::end_panel();
  }

  void on_exit() { logging::info(logging::target::kUi, "launcher closed"); }
};

// Runs after the window and its context exist, before the first frame.
std::unique_ptr<App> create_app() {
  auto app = std::make_unique<App>();
  ImGuiIO& io = ImGui::GetIO();
  app->fonts.load(io, fonts::read_ui_fonts(platform::ui_font_candidates()));
  ui::install_style(ImGui::GetStyle());
  app->config = Config::load();
  app->detected_folder = detect_portable_game_folder();
  app->game_folder = effective_game_folder(app->detected_folder, app->config);
  logging::info(logging::target::kUi,
                startup::started_record(app->game_folder, selected_server(app->config).api_base));
  return app;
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
  GLFWwindow* window =
      glfwCreateWindow(startup::kWindowWidth, startup::kWindowHeight, startup::kWindowTitle, nullptr, nullptr);
  if (!window) return std::unexpected(glfw_failure("cannot create the window with an OpenGL 2.0 context"));
  glfwSetWindowSizeLimits(window, startup::kMinWindowWidth, startup::kMinWindowHeight, GLFW_DONT_CARE,
                          GLFW_DONT_CARE);
  auto icon_pixels = startup::make_icon();
  GLFWimage icon{startup::kIconSize, startup::kIconSize, icon_pixels.data()};
  glfwSetWindowIcon(window, 1, &icon);
  glfwMakeContextCurrent(window);
  glfwSwapInterval(1);

  IMGUI_CHECKVERSION();
  ImGui::CreateContext();
  ImGui::GetIO().IniFilename = nullptr;
  ImGui_ImplGlfw_InitForOpenGL(window, true);
  ImGui_ImplOpenGL2_Init();
  ImGuiSession imgui;

  std::unique_ptr<App> app = create_app();
  while (!glfwWindowShouldClose(window)) {
    // Wake at least once a second even without input.
    glfwWaitEventsTimeout(1.0);
    ImGui_ImplOpenGL2_NewFrame();
    ImGui_ImplGlfw_NewFrame();
    ImGui::NewFrame();
    app->frame();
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
  return {};
}

}  // namespace
}  // namespace velmora

int main() {
  using namespace velmora;
  startup::prepare_log();
  startup::clean_up_self_update();
  auto result = run_gui();
  if (!result) {
    logging::error(logging::target::kMain, "cannot start the GUI: " + result.error());
    platform::show_error_box(startup::kErrorBoxCaption, startup::gui_failure_text(result.error()));
  }
  logging::flush();
  // Background threads are not waited for.
  std::quick_exit(0);
}
