// Removal of what a finished or interrupted self-update leaves next to the
// launcher's executable. Runs at start-up, before any other thread exists.
#pragma once

#include <filesystem>

namespace velmora::selfupdate {

// Deletes "{exe}.old" when it exists, then "{exe}.update"; failures are
// ignored (the next start tries again).
void remove_update_leftovers(const std::filesystem::path& exe);

}  // namespace velmora::selfupdate
