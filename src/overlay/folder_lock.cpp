// The game folder's lock on its lock file.
#include "overlay/folder_lock.h"

#include "download/download.h"
#include "logging/logging.h"

namespace velmora::overlay {

std::string folder_in_use_text(const fs::path& game_folder) {
  return "С папкой игры «" + platform::path_text(game_folder) +
         "» уже работает другой лаунчер (проверка, обновление или установка файлов). Дождитесь, пока он "
         "закончит, и повторите.";
}

Result<std::optional<platform::FileLock>> lock_game_folder(const fs::path& game_folder) {
  fs::path path = game_folder;
  platform::append_utf8(path, download::kLockFileName);
  auto lock = platform::FileLock::try_lock(path);
  // The lock moves into the result, so the folder stays locked only while the caller keeps that
  // object; run_verify holds it to its end.
  if (lock) return std::optional<platform::FileLock>(std::move(*lock));
  const std::error_code ec = lock.error();
  // Tested first, so that a folder in use is never reported as one with nothing to lock.
  if (platform::is_held_elsewhere(ec)) {
    logging::warn(logging::target::kOverlay,
                  "game folder " + platform::path_text(game_folder) + " is in use by another launcher");
    return std::unexpected(LauncherError::other(folder_in_use_text(game_folder)));
  }
  // Success without a lock: run_verify sees the empty optional and tries once more before it syncs
  // the files.
  if (platform::is_not_found(ec) || platform::is_access_denied(ec) || platform::is_read_only_volume(ec))
    return std::nullopt;
  return std::unexpected(LauncherError::from_io(path, ec));
}

}  // namespace velmora::overlay
