// The game folder's lock: one task at a time works on a game folder (checks,
// repairs or installs files), whichever launcher process runs it.
//
// The lock is the system's exclusive lock on the launcher's own file
// "{game folder}/.launcher_lock" (a reserved name that no manifest may
// list). The system drops it when its holder ends in any way, so a crashed
// or killed launcher never leaves the folder locked. The file itself stays:
// empty, meaningless without the lock, and never deleted, because a lock
// file that is deleted and made again lets two holders lock two different
// files of one name.
//
// Threads: any; the lock belongs to the object, whichever thread holds it.
#pragma once

#include <filesystem>
#include <optional>

#include "error/launcher_error.h"
#include "platform/platform.h"

namespace velmora::overlay {

namespace fs = std::filesystem;

// Locks `game_folder` without waiting. When another holder has the lock:
// the Other error folder_in_use_text() and the warning "game folder
// {folder} is in use by another launcher" in the log; nothing in the folder
// is touched. None, and no error, when there is nothing to lock: the folder
// does not exist (a caller that goes on to create it locks it then), or the
// launcher may not create a file in it (access denied, a read-only disk),
// so it cannot write any file there and no other launcher's writes can clash
// with its own. Any other failure to open or make the lock file: its error
// through LauncherError::from_io.
Result<std::optional<platform::FileLock>> lock_game_folder(const fs::path& game_folder);

// The text of the error for a folder another launcher works on.
std::string folder_in_use_text(const fs::path& game_folder);

}  // namespace velmora::overlay
