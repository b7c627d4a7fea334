#include "selfupdate/cleanup.h"

#include "config/config.h"
#include "platform/platform.h"

namespace velmora::selfupdate {

namespace {

bool is_present(const std::filesystem::path& path) {
  auto meta = platform::metadata(path);
  // Only a file known to be gone counts as missing: one that cannot be
  // looked at now is left alone.
  return meta || !platform::is_not_found(meta.error());
}

}  // namespace

VoidResult restore_missing_executable(const std::filesystem::path& exe) {
  if (is_present(exe)) return {};
  for (const char* suffix : {".update", ".old"}) {
    const auto kept = with_suffix(exe, suffix);
    if (!is_present(kept)) continue;
    if (auto ec = platform::move_replace(kept, exe)) return std::unexpected(LauncherError::from_io(exe, ec));
    return {};
  }
  return {};
}

void remove_update_leftovers(const std::filesystem::path& exe) {
  // Without an executable in place, deleting what is left would lose the
  // last copies of the launcher.
  if (!restore_missing_executable(exe)) return;
  const auto old_file = with_suffix(exe, ".old");
  if (platform::metadata(old_file)) (void)platform::remove_file(old_file);
  (void)platform::remove_file(with_suffix(exe, ".update"));
}

}  // namespace velmora::selfupdate
