// Setting a file's last-write time, the system's own way.
#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#endif

#include "support/fixtures.h"

namespace velmora::fixtures {

// Puts the same request in the form each system takes. The caller sees one bool, and the reason
// for a refusal is not passed on.
bool set_last_write_time(const fs::path& path, std::int64_t seconds, std::uint32_t nanoseconds) {
#ifdef _WIN32
  // 100 ns ticks since 1601.
  const std::uint64_t ticks = static_cast<std::uint64_t>(seconds + 11'644'473'600LL) * 10'000'000ULL + nanoseconds / 100;
  const FILETIME time{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
  // Backup semantics let the call open a folder as well as a file.
  HANDLE h = ::CreateFileW(path.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  // The null pointers leave the creation and access times as they are.
  const bool set = ::SetFileTime(h, nullptr, nullptr, &time) != 0;
  ::CloseHandle(h);
  return set;
#else
  // The first entry is the access time, the second the last-write time.
  const timespec times[2] = {{static_cast<time_t>(seconds), static_cast<long>(nanoseconds)},
                             {static_cast<time_t>(seconds), static_cast<long>(nanoseconds)}};
  return ::utimensat(AT_FDCWD, path.c_str(), times, 0) == 0;
#endif
}

}  // namespace velmora::fixtures
