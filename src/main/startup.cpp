/*
 * Prepares the log, clears what a self-update left behind, and builds the texts that report a
 * start or a window that failed to open. Both the log set-up and the failure text take the file
 * from log_path(), so the user is pointed to the log that was set up.
 */
#include "main/startup.h"

#include "config/config.h"
#include "logging/logging.h"
#include "platform/platform.h"
#include "selfupdate/cleanup.h"

namespace velmora::startup {

std::filesystem::path log_path() { return data_dir() / "launcher.log"; }

void prepare_log() {
  const auto path = log_path();
  std::error_code ignored;
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path(), ignored);
  // Rotation comes before the logger opens the file, so new records start in the fresh log.
  logging::rotate_if_larger(path);
  if (logging::install_file_logger(path)) logging::install_panic_hook();
  // Without the file the records go to standard error where there is one,
  // rather than nowhere; the panic hook stays the default one, which writes
  // there already.
  else (void)logging::install_stderr_logger();
}

void clean_up_self_update() {
  // With no known executable path there is nothing to look beside, and the clean-up is skipped.
  if (auto exe = platform::current_exe_path()) selfupdate::remove_update_leftovers(*exe);
}

std::string describe_folder(const std::optional<std::filesystem::path>& folder) {
  if (!folder) return "None";
  std::string out = "Some(\"";
  for (char c : platform::path_text(*folder)) {
    // The folder C:\Games comes out as Some("C:\\Games").
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  return out + "\")";
}

std::string started_record(const std::optional<std::filesystem::path>& folder, const std::string& api) {
  return std::string("launcher ") + ui::kLauncherVersion + " started; client folder: " + describe_folder(folder) +
         "; api: " + api;
}

std::string gui_failure_text(const std::string& error) {
  return "Не удалось открыть окно лаунчера: " + error +
         "\n\nОбновите драйвер видеокарты (нужен OpenGL 2.0). Журнал: " + platform::path_text(log_path());
}

}  // namespace velmora::startup
