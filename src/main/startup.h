// The launcher's start-up steps that run before the window exists, and the
// texts of the start-up records. Main thread only.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "ui/app/version.h"

namespace velmora::startup {

inline constexpr const char* kWindowTitle = "VELMORA — лаунчер";
inline constexpr const char* kAppId = "VelmoraLauncher";
inline constexpr const char* kErrorBoxCaption = "VELMORA";
inline constexpr int kWindowWidth = 1000;
inline constexpr int kWindowHeight = 640;
inline constexpr int kMinWindowWidth = 880;
inline constexpr int kMinWindowHeight = 560;

// The data folder joined with "launcher.log".
std::filesystem::path log_path();

// Creates the log folder, rotates a log above 1 MiB to "launcher.log.1",
// opens the log and, when that worked, installs the logger and the panic
// hook. Every failure is ignored: when the log cannot be opened, the
// records go to standard error if the process has one (the command-line
// tool; the window when started from a terminal), else nowhere.
void prepare_log();

// Removes "{exe}.old" and "{exe}.update" next to the running executable.
void clean_up_self_update();

// An optional folder the way the start-up record writes it: None, or
// Some("...") with backslashes and double quotes escaped.
std::string describe_folder(const std::optional<std::filesystem::path>& folder);

// "launcher 1.0.0 started; client folder: {folder}; api: {api}".
std::string started_record(const std::optional<std::filesystem::path>& folder, const std::string& api);

// The message box text shown when the window cannot be opened.
std::string gui_failure_text(const std::string& error);

}  // namespace velmora::startup
