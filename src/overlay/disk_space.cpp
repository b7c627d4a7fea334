// Free disk space: what a volume has, and what repairs need.
#include <algorithm>
#include <limits>

#include "config/config.h"
#include "download/download.h"
#include "overlay/overlay.h"
#include "platform/platform.h"

namespace velmora::overlay {

namespace {

constexpr std::uint64_t kMiB = 1'048'576;

std::uint64_t size_if_present(const fs::path& path) {
  auto meta = platform::metadata(path);
  return meta ? meta->size : 0;
}

bool is_present(const fs::path& path) { return platform::metadata(path).has_value(); }

}  // namespace

std::optional<std::uint64_t> free_space(const fs::path& path) {
  fs::path probe = platform::full_path(path);
  for (;;) {
    if (platform::metadata(probe)) {
      auto free = platform::free_space(probe);
      if (!free) return std::nullopt;
      return *free;
    }
    fs::path parent = probe.parent_path();
    if (parent.empty() || parent == probe) return std::nullopt;
    probe = std::move(parent);
  }
}

VoidResult check_free_space(const FreeSpaceFn& free_space, const fs::path& folder, std::uint64_t need) {
  const auto free = free_space ? free_space(folder) : std::nullopt;
  if (!free || *free >= need) return {};
  return std::unexpected(LauncherError(err::DiskSpace{need / kMiB + 1, *free / kMiB}));
}

std::uint64_t repair_space_needed(const std::vector<Repair>& repairs) {
  // The room taken beyond what the folder holds now, as the repairs go.
  __int128 level = 0;
  __int128 peak = 0;
  for (const Repair& r : repairs) {
    // A partial download is continued (or, when too long, deleted first).
    level += static_cast<__int128>(r.file->size) - size_if_present(with_suffix(r.full_path, download::kTmpSuffix));
    // The first version of a file is copied before it is replaced (a
    // missing file has nothing to copy: its size counts 0).
    if (r.current_size > 0 && !is_present(with_suffix(r.full_path, download::kBackupSuffix)))
      level += r.current_size;
    peak = std::max(peak, level);
    // Replaced, the old version gives its room back.
    level -= r.current_size;
  }
  return static_cast<std::uint64_t>(std::min<__int128>(peak, std::numeric_limits<std::uint64_t>::max()));
}

}  // namespace velmora::overlay
