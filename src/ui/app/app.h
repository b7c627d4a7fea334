// The application object: owner of everything the window shows and of every
// decision the window takes. The frame loop calls logic() then the drawing
// code, then perform_action() with what the open dialog returned, all on the
// main thread. Background work reaches App only through the worker channel.
//
// Everything outside App (clock, request jobs, task bodies, game start,
// process list, file manager, restart, settings file) goes through
// AppServices, so the rules here are tested without a window or a server.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "api/records.h"
#include "config/config.h"
#include "error/launcher_error.h"
#include "platform/platform.h"
#include "ui/app/dialogs.h"
#include "ui/app/transfer_rate.h"
#include "ui/worker/worker.h"

namespace velmora::ui {

using Clock = std::chrono::steady_clock;

// What App reaches outside itself. default_services() wires the real ones.
struct AppServices {
  std::function<Clock::time_point()> now;
  // Jobs of the request workers "status", "news", "register", "folder"; they
  // run on their worker thread and return its one message.
  std::function<WorkerMessage(const std::string& api_base, std::uint64_t generation)> status_job;
  std::function<WorkerMessage(const std::string& api_base, std::uint64_t generation)> news_job;
  std::function<WorkerMessage(const std::string& api_base, const action::Register& form)> register_job;
  std::function<WorkerMessage(const std::optional<std::filesystem::path>& start)> folder_job;
  TaskBody task_body;
  std::function<VoidResult(const std::filesystem::path& game_folder)> start_game;
  std::function<bool()> is_game_running;
  std::function<bool(const std::filesystem::path& game_folder)> client_exe_exists;
  // A full installation into the folder began and did not complete.
  std::function<bool(const std::filesystem::path& game_folder)> install_unfinished;
  std::function<std::error_code(const std::filesystem::path& folder)> open_folder;
  std::function<platform::SysResult<std::uint64_t>(const std::filesystem::path& folder)> free_space;
  // Starts a new copy of the launcher; the error is the "Перезапуск" text.
  std::function<std::expected<void, std::string>()> restart_launcher;
  std::function<VoidResult(const Config& config)> save_config_file;
};
AppServices default_services();

// What App asks of the window. Unset hooks do nothing.
struct WindowHooks {
  RedrawRequest redraw;                                   // any thread
  std::function<void(std::chrono::milliseconds)> frame_within;  // main thread
  std::function<void()> close;
  std::function<void()> minimise;
};

// The main button, evaluated every frame from the state. ClientMissing: the
// folder holds no client ready to play ("Drovnika.exe" is missing, or an
// installation is unfinished); the button offers the installation.
enum class MainButtonState { Working, NoFolder, ClientMissing, Ready };

class App {
 public:
  App(Config config, std::optional<std::filesystem::path> detected_game_folder, AppServices services,
      WindowHooks hooks);

  // Frame steps 1-4: drain the channel, start due status and news requests,
  // ask for the next frame within a second.
  void logic();
  // Carries out what the dialog drawn this frame returned.
  void perform_action(const DialogAction& action);
  // The window is closing: cancel a running task, write "launcher closed".
  void on_exit();

  void handle_message(WorkerMessage message);
  void reset_server_state();

  // Reactions of the main window's controls (called while drawing).
  void select_server(std::uint64_t index);
  void click_main_button();
  void click_verify();
  void click_open_folder();
  void open_registration();
  void open_settings();
  void open_update_offer();
  void cancel_task();

  // The game start with after_launch, or its "Запуск игры" notice.
  void launch_game();
  // save_config_file, or "cannot save config: {error}" and its notice.
  void save_config();
  void show_notice(dialog::Notice notice);

  // Read by the drawing code.
  std::optional<std::filesystem::path> effective_game_folder() const;
  bool busy() const { return running_task.has_value(); }
  MainButtonState main_button_state() const;
  // "УСТАНОВИТЬ" or "ИГРАТЬ".
  const char* main_button_label() const;
  bool cancel_requested() const;
  bool client_exe_exists(const std::filesystem::path& folder) const;
  // "Drovnika.exe" is there and no installation is unfinished: the folder
  // holds a client to play, not one to install (or complete).
  bool client_ready(const std::filesystem::path& folder) const;
  Clock::time_point now() const;
  // Free bytes on the drive of the effective game folder, when it can be
  // told (the install offer's free-space line).
  std::optional<std::uint64_t> game_folder_free_space() const;
  // For the drawing code: an animation (progress bar, spinner) wants the
  // next frame within `delay`.
  void request_frame_within(std::chrono::milliseconds delay) const {
    if (hooks_.frame_within) hooks_.frame_within(delay);
  }

  // Fields: owned by the main thread.
  Config config;
  std::vector<api::NewsItem> news;
  std::optional<std::filesystem::path> detected_game_folder;
  std::optional<api::Status> status;
  std::optional<std::string> status_error;
  std::optional<std::string> news_error;
  std::optional<api::LauncherInfo> pending_update;
  std::optional<std::string> staged_version;
  std::optional<Dialog> dialog;
  std::optional<Clock::time_point> last_status_at;
  std::optional<Clock::time_point> last_news_at;
  std::optional<RunningTask> running_task;
  // The running task's speed and time left, sampled every frame.
  TransferRate transfer_rate;
  std::uint64_t generation = 0;
  bool status_loading = false;
  bool news_loading = false;
  bool folder_pick_pending = false;

 private:
  App(Config config, std::optional<std::filesystem::path> detected_game_folder, AppServices services,
      WindowHooks hooks, std::pair<WorkerSender, WorkerReceiver> channel);

  void start_task(TaskKind kind);
  void on_task_finished(TaskOutcome outcome);
  void on_folder_chosen(const std::optional<std::filesystem::path>& folder);
  void check_update(const api::Status& new_status);
  void save_settings();
  void refresh_status_and_news();
  void pick_folder();
  void send_registration(const action::Register& form);
  void restart();
  template <class T>
  T* open_dialog_as();

  AppServices services_;
  WindowHooks hooks_;
  WorkerSender sender_;
  WorkerReceiver receiver_;
};

// Calls `visit` with every text from outside the program that the window may
// show now: what the server sent (status, news, release, errors), the
// configured server names and addresses, folder paths, the running task's
// caption and the open dialog's texts. The window bakes their characters
// into its fonts before it draws them.
void visit_outside_texts(const App& app, const std::function<void(std::string_view)>& visit);

}  // namespace velmora::ui
