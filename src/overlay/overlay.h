// The overlay sync: makes the game folder agree with the file list that the
// selected server publishes, and the body of the Play and Verify tasks built
// on it.
//
// A check runs in three phases. Validation looks at every manifest entry
// (path safety, the launcher's working names, duplicates, forbidden
// extensions, digest form, link) and touches no file; one bad entry stops
// the whole check. Checking compares
// each listed file with the manifest through the hash cache. Repair
// downloads the missing or different files one after another through the
// resumable downloader, keeping the first replaced version of each as
// "{file}.launcher_backup". Files the manifest does not list are never
// deleted, renamed or written.
//
// Also here: safe_relative_path, the one rule for turning a path a server
// sent into a local path (the full installation applies it as well), and
// format_bytes, the byte counts shown in progress texts and dialogs.
//
// Threads: sync_overlay and run_verify block the task's worker thread; the
// window reads the ProgressSink meanwhile and may set its cancel flag, which
// is noticed before each file, within each hashed or downloaded chunk and
// during the pause before a retry. safe_relative_path and format_bytes are
// pure and safe anywhere.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "api/client.h"
#include "api/records.h"
#include "error/launcher_error.h"
#include "hashing/hashing.h"
#include "task/task.h"

namespace velmora::overlay {

namespace fs = std::filesystem;

// Longest relative path a server may send, in UTF-8 bytes.
inline constexpr std::size_t kMaxRelativePathBytes = 240;

// File name extensions that an overlay never installs (compared after ASCII
// lower-casing).
inline constexpr std::array<std::string_view, 14> kForbiddenExtensions = {
    "js", "exe", "dll", "bat", "cmd", "com", "scr", "ps1", "vbs", "msi", "sys", "cpl", "lnk", "pif"};

// Attempts per file, and the pause before retry k (k = 1, 2): k times this.
inline constexpr int kDownloadAttempts = 3;
inline constexpr std::chrono::milliseconds kRetryDelayUnit{1000};

// `base` joined with the components of `rel`, a relative path as a server
// sent it, after checking that it stays below `base` and names something
// Windows can create: 1 to 240 bytes; no leading "/", no "\" or ":"; no
// empty, "." or ".." component; no component that begins with a space or
// ends with a space or a dot; no control characters (U+0000..U+001F,
// U+007F..U+009F) nor any of "*<>?|; no component whose part before its
// first dot is a reserved device name (CON, PRN, AUX, NUL, CONIN$,
// CONOUT$, COM0..COM9, LPT0..LPT9, and COM or LPT followed by one of the
// superscript digits ¹ ² ³, ASCII case ignored). Any violation is
// BadPath carrying `rel` as received. A path that passes all that but is
// a working name (is_working_name) is BadPath carrying
// "{rel} (служебное имя лаунчера)". An empty base checks without joining.
Result<fs::path> safe_relative_path(const fs::path& base, std::string_view rel);
// The check of safe_relative_path alone, nothing built.
VoidResult check_relative_path(std::string_view rel);
// Whether safe_relative_path accepts `rel`.
bool is_safe_relative_path(std::string_view rel);

// Whether a server path would name one of the launcher's own working files
// or folders in the game folder, so that a listed file would be taken for
// another's temporary file, overwrite a kept first version, or land in the
// full installation's folder: a component ending in ".launcher_tmp" (this
// covers the backup being copied, "{file}.launcher_backup.launcher_tmp") or
// ".launcher_backup", or ".launcher_download" as the first component.
// Letter case counts as the file system counts it: ignored when
// `fold_case`, as on Windows; the one-argument form asks the platform.
bool is_working_name(std::string_view rel, bool fold_case);
bool is_working_name(std::string_view rel);
// safe_relative_path into `out`, which then holds the joined path (left as
// it was on error). Its storage is reused: a loop that joins many paths into
// one `out` stops allocating once `out` has grown.
VoidResult safe_relative_path_into(fs::path& out, const fs::path& base, std::string_view rel);

// A byte count for people: "{n} Б" below 1024, else one decimal in КБ, МБ,
// ГБ or ТБ (the largest unit not above the value, ТБ at most) with a decimal
// comma: 1536 -> "1,5 КБ", 1048575 -> "1024,0 КБ".
std::string format_bytes(std::uint64_t n);

// Pauses for `delay` before a retry; returns false as soon as cancellation
// is asked for (checked before every step of at most `step`), true
// otherwise.
bool wait_unless_cancelled(std::chrono::milliseconds delay, const ProgressSink& progress,
                           std::chrono::milliseconds step = std::chrono::milliseconds(25));

struct SyncOptions {
  // The pause before retry k of a download, given k * kRetryDelayUnit;
  // false ends the check with Cancelled. Tests record or shorten it.
  std::function<bool(std::chrono::milliseconds, const ProgressSink&)> wait_before_retry =
      [](std::chrono::milliseconds delay, const ProgressSink& progress) {
        return wait_unless_cancelled(delay, progress);
      };
};

// Checks and repairs `game_folder` against the manifest's `files`.
//
// `force` hashes every file of the right size again instead of trusting the
// cache (fresh digests are still stored). Progress: the check phase runs
// over the sum of all manifest sizes, the repair phase over the sum of the
// files it downloads; the status text names the current file. Transient
// download failures (download::is_retryable) are tried again, three
// attempts in all, pausing 1 s and 2 s, each retry logged as a warning.
// The cache is saved at the end whether the check succeeded or not (its
// error only logged, see HashCache::save_at_end_of_task). Errors: BadPath
// or BadResponse from validation (nothing touched then), the errors of
// file_info, hash_with_cache, download_to and HashCache::record, and
// Cancelled.
Result<SyncReport> sync_overlay(const api::ApiClient& client, const std::vector<api::ManifestFile>& files,
                                const fs::path& game_folder, HashCache& cache, bool force, ProgressSink& progress,
                                const SyncOptions& options = {});

struct VerifyOptions {
  api::ClientOptions client;  // the product uses the defaults
  SyncOptions sync;
};

// The body of the Play task (force and check_only off) and the Verify task
// (both on). Refuses while the game runs; fetches the manifest from
// `api_base` (a network failure or a 5xx status gives Offline); without
// "Drovnika.exe" in the folder offers the server's full-install manifest
// (NeedFullInstall) or fails; otherwise runs sync_overlay with the cache
// from hash_cache_path() and gives Synced with launch = !check_only.
TaskOutcome run_verify(std::string_view api_base, const fs::path& game_folder, bool force, bool check_only,
                       ProgressSink& progress, const VerifyOptions& options = {});

}  // namespace velmora::overlay
