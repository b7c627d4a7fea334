/*
 * Copies the configuration into an editable form and writes it back once every server entry
 * passes. save_settings trims and normalises a copy of the server list, so a rejected entry leaves
 * the configuration and the form's entries as they were. The outcome tells the caller whether the
 * server list or the selection differs from before.
 */
#include "ui/app/settings.h"

#include <algorithm>

#include "api/address.h"
#include "text/text.h"

namespace velmora::ui {

namespace {

constexpr const char* kNameMissing = "У каждого сервера должно быть название";

}  // namespace

SettingsForm make_settings_form(const Config& config, bool game_folder_detected) {
  SettingsForm form;
  form.servers = config.servers;
  form.client_dir = config.client_dir;
  form.selected = config.selected;
  form.download_threads = config.download_threads;
  form.download_speed_limit = config.download_speed_limit;
  form.launcher_in_game_folder = game_folder_detected;
  form.after_launch = config.after_launch;
  return form;
}

void reset_servers_to_default(SettingsForm& form) {
  form.servers = Config::defaults().servers;
  // Needs at least one default server. With two of them, a selection of 4 becomes 1.
  form.selected = std::min<std::uint64_t>(form.selected, form.servers.size() - 1);
}

SaveOutcome save_settings(SettingsForm& form, Config& config) {
  std::vector<ServerPreset> servers = form.servers;
  // The form never loses every entry; should it, the default list stands in.
  if (servers.empty()) servers = Config::defaults().servers;
  for (ServerPreset& server : servers) {
    server.name = std::string(text::trim_white_space(server.name));
    if (server.name.empty()) {
      form.error = kNameMissing;
      return SaveOutcome::Invalid;
    }
    auto canonical = api::normalize_api_base(server.api_base);
    if (!canonical) {
      form.error = server.name + ": " + canonical.error();
      return SaveOutcome::Invalid;
    }
    server.api_base = std::move(*canonical);
  }
  // Must come before the writes below, which overwrite the old values and move the list away.
  const bool server_changed = servers != config.servers || form.selected != config.selected;
  // Takes the size while the list is still here; the next statement moves it out.
  config.selected = std::min<std::uint64_t>(form.selected, servers.size() - 1);
  config.servers = std::move(servers);
  config.after_launch = form.after_launch;
  config.download_threads = clamp_download_threads(form.download_threads);
  config.download_speed_limit = form.download_speed_limit;
  config.client_dir = form.client_dir;
  form.error.reset();
  return server_changed ? SaveOutcome::ServerChanged : SaveOutcome::Saved;
}

}  // namespace velmora::ui
