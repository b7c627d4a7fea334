#include "selfupdate/selfupdate.h"

#include "config/config.h"
#include "download/download.h"
#include "logging/logging.h"
#include "selfupdate/cleanup.h"

namespace velmora::selfupdate {
namespace {

// The Rename method: "{exe}" is never missing, whenever the process ends.
VoidResult rename_onto(const fs::path& exe, const fs::path& update, const fs::path& old_file, const SwapFiles& files) {
  if (auto ec = files.keep_old(exe, old_file)) return std::unexpected(LauncherError::from_io(exe, ec));
  if (auto ec = files.move(update, exe)) {
    (void)files.remove(old_file);
    return std::unexpected(LauncherError::from_io(exe, ec));
  }
  return {};
}

// The MoveAside method: between the two moves there is no "{exe}", which
// restore_missing_executable puts right after a crash.
VoidResult move_aside(const fs::path& exe, const fs::path& update, const fs::path& old_file, const SwapFiles& files) {
  if (auto ec = files.move(exe, old_file)) return std::unexpected(LauncherError::from_io(exe, ec));
  if (auto ec = files.move(update, exe)) {
    (void)files.move(old_file, exe);
    return std::unexpected(LauncherError::from_io(exe, ec));
  }
  return {};
}

VoidResult download_and_swap(const api::LauncherInfo& release, std::string_view api_base,
                             const platform::SysResult<fs::path>& exe, ProgressSink& progress,
                             const UpdateOptions& options) {
  if (auto signed_ok = api::check_release_signature(release, options.trusted_key); !signed_ok) return signed_ok;
  auto client = api::ApiClient::create(api_base, options.client);
  if (!client) return std::unexpected(client.error());
  if (!exe) {
    return std::unexpected(
        LauncherError::other("Не удалось определить путь лаунчера: " + platform::describe_error(exe.error())));
  }
  if (auto restored = restore_missing_executable(*exe); !restored) return restored;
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
  if (auto meta = platform::metadata(*exe); !meta) return std::unexpected(LauncherError::from_io(*exe, meta.error()));
  if (auto ec = platform::copy_permissions(*exe, update)) return std::unexpected(LauncherError::from_io(update, ec));
  // On the disk before it takes the launcher's name: after a crash "{exe}"
  // must not be an empty or a short file.
  if (auto ec = platform::flush_file(update)) return std::unexpected(LauncherError::from_io(update, ec));
  return swap_in(*exe, options.method, options.files);
}

}  // namespace

SwapMethod native_swap_method() noexcept {
  return platform::running_executable_replaceable() ? SwapMethod::Rename : SwapMethod::MoveAside;
}

VoidResult swap_in(const fs::path& exe, SwapMethod method, const SwapFiles& files) {
  const fs::path update = with_suffix(exe, kUpdateSuffix);
  const fs::path old_file = with_suffix(exe, kOldSuffix);
  if (platform::metadata(old_file)) {
    if (auto ec = files.remove(old_file)) return std::unexpected(LauncherError::from_io(old_file, ec));
  }
  return method == SwapMethod::Rename ? rename_onto(exe, update, old_file, files)
                                      : move_aside(exe, update, old_file, files);
}

TaskOutcome update_executable(const api::LauncherInfo& release, std::string_view api_base,
                              const platform::SysResult<fs::path>& exe, ProgressSink& progress,
                              const UpdateOptions& options) {
  if (auto done = download_and_swap(release, api_base, exe, progress, options); !done)
    return outcome_from_error(done.error());
  logging::info(logging::target::kSelfUpdate, "launcher updated in place: " + platform::path_text(*exe));
  return outcome::UpdateStaged{release.latest};
}

TaskOutcome run_self_update(const api::LauncherInfo& release, std::string_view api_base, const api::TrustedKey& trusted,
                            ProgressSink& progress) {
  return update_executable(release, api_base, platform::current_exe_path(), progress, {.trusted_key = trusted});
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
