// What a finished or interrupted self-update leaves next to the launcher's
// executable: put right at start-up, before any other thread exists, and
// before the next update.
#pragma once

#include <filesystem>

#include "error/launcher_error.h"

namespace velmora::selfupdate {

// Puts an executable back at `exe` when there is none there because a swap
// was cut short between its two moves (the executable moved to "{exe}.old",
// the new one not yet moved in): "{exe}.update", the verified new release,
// is moved onto `exe`, or "{exe}.old" when there is no "{exe}.update".
// Nothing happens while `exe` exists or when neither file does. A failed
// move is the I/O error naming `exe`.
[[nodiscard]] VoidResult restore_missing_executable(const std::filesystem::path& exe);

// The start-up clean-up: restore_missing_executable, then "{exe}.old"
// deleted when it exists, then "{exe}.update"; failures are ignored (the
// next start tries again).
void remove_update_leftovers(const std::filesystem::path& exe);

}  // namespace velmora::selfupdate
