// The settings dialog's working copy and its save rules. Nothing reaches the
// configuration until save_settings accepts every entry.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "config/config.h"

namespace velmora::ui {

struct SettingsForm {
  std::vector<ServerPreset> servers;
  std::optional<std::filesystem::path> client_dir;
  std::optional<std::string> error;
  std::uint64_t selected = 0;
  std::uint64_t download_threads = 4;
  std::uint64_t download_speed_limit = 0;  // KiB/s, 0 for none
  bool launcher_in_game_folder = false;
  AfterLaunch after_launch = AfterLaunch::Minimize;
  friend bool operator==(const SettingsForm&, const SettingsForm&) = default;
};

// A fresh form: copies of the configuration, launcher_in_game_folder when a
// portable game folder was detected.
SettingsForm make_settings_form(const Config& config, bool game_folder_detected);

// "По умолчанию": the default server list; the selection clamped to it.
void reset_servers_to_default(SettingsForm& form);

enum class SaveOutcome {
  Invalid,         // form.error set; the configuration is unchanged
  Saved,           // written into the configuration; server choice unchanged
  ServerChanged,   // written, and status and news must be reloaded
};

// Validates the form (names trimmed and non-empty, addresses normalised) and
// writes it into `config`. On Invalid only form.error changes.
SaveOutcome save_settings(SettingsForm& form, Config& config);

}  // namespace velmora::ui
