#include "selfupdate/cleanup.h"

#include "config/config.h"
#include "platform/platform.h"

namespace velmora::selfupdate {

void remove_update_leftovers(const std::filesystem::path& exe) {
  const auto old_file = with_suffix(exe, ".old");
  if (platform::metadata(old_file)) (void)platform::remove_file(old_file);
  (void)platform::remove_file(with_suffix(exe, ".update"));
}

}  // namespace velmora::selfupdate
