/*
 * Answers from the file system alone whether the game in a folder can be started, and starts it.
 * Nothing is remembered between calls, so each answer reflects the disk at that moment.
 */
#include "game/game.h"

#include "download/download.h"
#include "logging/logging.h"
#include "platform/platform.h"

namespace velmora {

std::filesystem::path client_exe_path(const std::filesystem::path& game_folder) {
  return game_folder / kGameExeName;
}

// A failed metadata query counts as absent, and so does a folder that bears the executable's name.
bool client_exe_exists(const std::filesystem::path& game_folder) {
  auto meta = platform::metadata(client_exe_path(game_folder));
  return meta && meta->is_file;
}

// The download folder's mere presence is the sign; its contents aren't looked at, so even an empty
// one makes client_ready false.
bool install_unfinished(const std::filesystem::path& game_folder) {
  std::filesystem::path download_folder = game_folder;
  platform::append_utf8(download_folder, download::kDownloadFolderName);
  return platform::metadata(download_folder).has_value();
}

bool client_ready(const std::filesystem::path& game_folder) {
  return client_exe_exists(game_folder) && !install_unfinished(game_folder);
}

// Checks only that the executable exists; a caller that must not start a half-installed client
// asks client_ready first.
VoidResult start_game(const std::filesystem::path& game_folder) {
  const std::filesystem::path exe = client_exe_path(game_folder);
  if (!client_exe_exists(game_folder)) {
    return std::unexpected(LauncherError::other("Не найден " + std::string(kGameExeName) + " в папке «" +
                                                platform::path_text(game_folder) + "»"));
  }
  logging::info(logging::target::kGame, "starting " + platform::path_text(exe));
  // The program is named by its full path: a relative one must not be looked
  // up again from inside the game folder.
  if (auto ec = platform::start_process(platform::full_path(exe), {}, game_folder))
    return std::unexpected(LauncherError::other("Не удалось запустить игру: " + platform::describe_error(ec)));
  return {};
}

}  // namespace velmora
