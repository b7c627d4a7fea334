#include "selfupdate/selfupdate.h"

#include "config/config.h"
#include "download/download.h"
#include "logging/logging.h"

namespace velmora::selfupdate {
namespace {

// Puts the verified "{exe}.update" in place of "{exe}", keeping the previous
// executable as "{exe}.old". Either the swap completes or "{exe}" holds the
// previous executable again.
VoidResult swap_in(const fs::path& exe, const fs::path& update, const UpdateOptions& options) {
  const fs::path old_file = with_suffix(exe, kOldSuffix);
  if (platform::metadata(old_file)) {
    if (auto ec = platform::remove_file(old_file)) return std::unexpected(LauncherError::from_io(old_file, ec));
  }
  if (auto ec = options.move(exe, old_file)) return std::unexpected(LauncherError::from_io(exe, ec));
  if (auto ec = options.move(update, exe)) {
    (void)options.move(old_file, exe);
    return std::unexpected(LauncherError::from_io(exe, ec));
  }
  return {};
}

VoidResult download_and_swap(const api::LauncherInfo& release, std::string_view api_base,
                             const platform::SysResult<fs::path>& exe, ProgressSink& progress,
                             const UpdateOptions& options) {
  auto client = api::ApiClient::create(api_base, options.client);
  if (!client) return std::unexpected(client.error());
  if (!exe) {
    return std::unexpected(
        LauncherError::other("Не удалось определить путь лаунчера: " + platform::describe_error(exe.error())));
  }
  auto url = client->url(release.url);
  if (!url) return std::unexpected(url.error());
  const fs::path update = with_suffix(*exe, kUpdateSuffix);

  progress.set_status("Загрузка лаунчера " + release.latest + "…");
  progress.begin(0);
  if (auto done = download::download_to(*client, url->href(), update, std::nullopt, release.sha256,
                                        /*make_backup=*/false, progress);
      !done) {
    return done;
  }
  // The download is an ordinary file: it gets the running launcher's rights,
  // so that it starts like the launcher it replaces.
  if (auto ec = platform::copy_permissions(*exe, update)) return std::unexpected(LauncherError::from_io(update, ec));
  return swap_in(*exe, update, options);
}

}  // namespace

TaskOutcome update_executable(const api::LauncherInfo& release, std::string_view api_base,
                              const platform::SysResult<fs::path>& exe, ProgressSink& progress,
                              const UpdateOptions& options) {
  if (auto done = download_and_swap(release, api_base, exe, progress, options); !done)
    return outcome_from_error(done.error());
  logging::info(logging::target::kSelfUpdate, "launcher updated in place: " + platform::path_text(*exe));
  return outcome::UpdateStaged{release.latest};
}

TaskOutcome run_self_update(const api::LauncherInfo& release, std::string_view api_base, ProgressSink& progress) {
  return update_executable(release, api_base, platform::current_exe_path(), progress);
}

fs::path restart_folder(const fs::path& exe) {
  return exe.has_parent_path() ? exe.parent_path() : fs::path(".");
}

std::expected<void, std::string> restart_launcher(const platform::SysResult<fs::path>& exe) {
  if (!exe) return std::unexpected(platform::describe_error(exe.error()));
  if (auto ec = platform::start_process(*exe, {}, restart_folder(*exe)))
    return std::unexpected("Не удалось перезапустить лаунчер: " + platform::describe_error(ec));
  return {};
}

}  // namespace velmora::selfupdate
