// Free disk space: what a volume has, and what repairs need.
#include <algorithm>
#include <functional>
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

std::uint64_t repair_space_needed(const std::vector<Repair>& repairs, std::size_t threads) {
  // The room taken beyond what the folder holds now, as the repairs go.
  __int128 level = 0;
  __int128 peak = 0;
  __int128 growth = 0;  // of the repairs that leave the folder larger
  std::vector<std::uint64_t> replaced;
  replaced.reserve(repairs.size());
  for (const Repair& r : repairs) {
    // A partial download is continued (or, when too long, deleted first).
    __int128 taken =
        static_cast<__int128>(r.file->size) - size_if_present(with_suffix(r.full_path, download::kTmpSuffix));
    // The first version of a file is copied before it is replaced (a
    // missing file has nothing to copy: its size counts 0).
    if (r.current_size > 0 && !is_present(with_suffix(r.full_path, download::kBackupSuffix)))
      taken += r.current_size;
    // A patch lies beside the file while it is applied.
    if (r.patch) taken += r.patch->size;
    level += taken;
    peak = std::max(peak, level);
    // Replaced, the old version gives its room back.
    level -= r.current_size;
    growth += std::max<__int128>(taken - r.current_size, 0);
    // While in flight, a file takes that much more: its old version does
    // not yet give its room back.
    replaced.push_back(static_cast<std::uint64_t>(
        std::clamp<__int128>(std::min<__int128>(taken, r.current_size), 0, std::numeric_limits<std::uint64_t>::max())));
  }
  if (threads > 1) {
    // Whichever files finished, what they added stays at most `growth`;
    // any `threads` of them may be in flight, the costliest at worst.
    const std::size_t in_flight = std::min(threads, replaced.size());
    std::partial_sort(replaced.begin(), replaced.begin() + static_cast<std::ptrdiff_t>(in_flight), replaced.end(),
                      std::greater<>());
    __int128 standing = 0;
    for (std::size_t i = 0; i < in_flight; ++i) standing += replaced[i];
    peak = std::max(peak, growth + standing);
  }
  return static_cast<std::uint64_t>(std::min<__int128>(peak, std::numeric_limits<std::uint64_t>::max()));
}

}  // namespace velmora::overlay
