// Where the game client's executable lives, whether the client is ready to
// play, and starting it.
//
// The window decides when to start the game and what to do afterwards
// (minimise, close or nothing); this module only knows the executable and
// starts it without waiting. Whether a copy already runs is is_game_running
// (error/launcher_error.h); start_game does not ask.
//
// Threads: client_exe_path, client_exe_exists, install_unfinished and
// client_ready on any thread; start_game is called by the window on the main
// thread.
#pragma once

#include <filesystem>
#include <string_view>

#include "error/launcher_error.h"

namespace velmora {

// Title of the error notice that shows a failed start.
inline constexpr std::string_view kGameStartTitle = "Запуск игры";

// The game folder joined with "Drovnika.exe".
std::filesystem::path client_exe_path(const std::filesystem::path& game_folder);

// True when client_exe_path names an existing regular file (links followed).
// A folder of that name, or metadata that cannot be read, counts as absent.
bool client_exe_exists(const std::filesystem::path& game_folder);

// Whether a full installation into `game_folder` began and did not complete:
// the folder still holds the installation's download folder
// ".launcher_download", which only a complete run removes (and which is
// there from the start of every run). Such a folder is not ready to play
// even when "Drovnika.exe" is in it.
bool install_unfinished(const std::filesystem::path& game_folder);

// client_exe_exists and no unfinished installation: the client can be
// played (after the overlay check).
bool client_ready(const std::filesystem::path& game_folder);

// Starts "Drovnika.exe" of `game_folder` with no arguments, in that folder,
// with the launcher's environment, and returns without waiting; nothing of
// the new process is kept. Logs "starting {exe path}" (Info) before the
// attempt. Errors (Other): "Не найден Drovnika.exe в папке «{folder}»" when
// the executable is missing or not a file (nothing logged then), and
// "Не удалось запустить игру: {error}" when the system refuses to start it.
VoidResult start_game(const std::filesystem::path& game_folder);

}  // namespace velmora
