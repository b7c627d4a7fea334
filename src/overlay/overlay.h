// The overlay sync: makes the game folder agree with the file list that the
// selected server publishes, and the body of the Play and Verify tasks built
// on it.
//
// A check runs in three phases. Validation looks at every manifest entry
// (path safety, the launcher's working names, duplicates, forbidden
// extensions, digest form, link) and touches no file; one bad entry stops
// the whole check. Checking compares
// each listed file with the manifest through the hash cache. Repair
// downloads the missing or different files through the resumable
// downloader, on as many threads as the download threads setting allows
// (download/parallel.h), keeping the first replaced version of each as
// "{file}.launcher_backup", once the disk is known to have room for them. Files the manifest does not list are never
// deleted, renamed or written.
//
// Also here: safe_relative_path, the one rule for turning a path a server
// sent into a local path (the full installation applies it as well), and
// format_bytes, the byte counts shown in progress texts and dialogs.
//
// Threads: sync_overlay and run_verify block the task's worker thread, and
// the repairs run on download threads of their own, all joined before
// sync_overlay returns; they share the API client, the ProgressSink and the
// hash cache (behind a lock). The window reads the ProgressSink meanwhile
// and may set its cancel flag, which is noticed before each file, within
// each hashed or downloaded chunk and during the pause before a retry. The
// first download that fails for good stops the others the same way. safe_relative_path and format_bytes are
// pure and safe anywhere.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/client.h"
#include "api/records.h"
#include "api/signatures.h"
#include "download/parallel.h"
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
// covers the backup being copied, "{file}.launcher_backup.launcher_tmp"),
// ".launcher_backup" or ".launcher_patch", or ".launcher_download" or the folder's lock file
// ".launcher_lock" as the first component.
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

// The pause before a retry that ends early on cancellation
// (download/parallel.h).
using download::wait_unless_cancelled;

// Bytes available to the user on the volume of `path`, or none.
using FreeSpaceFn = std::function<std::optional<std::uint64_t>(const fs::path&)>;

// The free space of the first of `path` and its ancestors that exists, from
// the platform; none when no ancestor exists or the system cannot tell.
std::optional<std::uint64_t> free_space(const fs::path& path);

// Nothing when `free_space` of `folder` is unknown or at least `need`
// bytes; otherwise the DiskSpace error with both figures in MiB (need
// rounded up by one whole MiB, free rounded down): "Недостаточно места на
// диске: нужно {need} МБ, свободно {free} МБ".
VoidResult check_free_space(const FreeSpaceFn& free_space, const fs::path& folder, std::uint64_t need);

struct SyncOptions {
  // The pause before retry k of a download, given k * kRetryDelayUnit;
  // false ends the check with Cancelled. Tests record or shorten it.
  std::function<bool(std::chrono::milliseconds, const ProgressSink&)> wait_before_retry =
      [](std::chrono::milliseconds delay, const ProgressSink& progress) {
        return wait_unless_cancelled(delay, progress);
      };
  // Asked once before the repairs; tests give a figure of their own.
  FreeSpaceFn free_space = overlay::free_space;
  // The download threads setting: files are repaired on up to this many
  // threads at once (0 counts as 1, at most 16, at most one per file).
  std::uint64_t threads = 1;
};

// One file the repair phase downloads, with what stands in its place now.
struct Repair {
  const api::ManifestFile* file = nullptr;
  fs::path full_path;
  std::uint64_t current_size = 0;  // 0 when the file is missing
  // The manifest's patch from the file's current content, when it has one
  // (see sync_overlay).
  const api::ManifestPatch* patch = nullptr;
};

// The most free space the repairs need at any moment: each download's
// "{file}.launcher_tmp" (less what an earlier attempt left there) and the
// first-version backup it copies, while the versions they replace, once
// replaced, give their room back. Done one after another (`threads` 1) that
// is the peak as the repairs go in order; with several threads, which files
// finish first is open, so it is what every repair that grows the folder
// adds, plus, for as many files as are in flight at once (those that cost
// most), the room their old versions still hold.
std::uint64_t repair_space_needed(const std::vector<Repair>& repairs, std::size_t threads = 1);

// Checks and repairs `game_folder` against the manifest's `files`.
//
// `force` hashes every file of the right size again instead of trusting the
// cache (fresh digests are still stored). Progress: the check phase runs
// over the sum of all manifest sizes, the repair phase over the sum of the
// files it downloads; the status text names the current file while
// checking, and while repairing counts the files started and names the
// latest. Repairs run on options.threads threads. Transient download
// failures (download::is_retryable) are tried again, three attempts in all,
// pausing 1 s and 2 s, each retry logged as a warning. The first failure
// for good is the check's error; it stops the downloads in flight, and a
// later one is only logged.
// Before the first download, too little free space for the repairs
// (repair_space_needed) ends the check with DiskSpace.
//
// Patches: an entry may list patches from earlier versions ("patches").
// Validation checks each like the entry itself (digests, size, link). When
// a file must be repaired and its current content, as the check learnt it
// (from the cache or by hashing; a file of another size is hashed only when
// its entry has patches), is the "from" of a patch smaller than the file,
// the repair downloads and applies that patch (download::patch_to), and the
// repair phase counts the patch's bytes instead of the file's. A patch that
// fails for any reason but the transfer (and a transfer that failed twice)
// is deleted with the warning "patch for {path} failed ({error}), downloading
// the whole file", and the same attempt downloads the whole file, the
// progress total growing by the difference. Without patches in the
// manifest, nothing of this happens.
// The cache is saved at the end whether the check succeeded or not (its
// error only logged, see HashCache::save_at_end_of_task). Errors: BadPath
// or BadResponse from validation (nothing touched then), DiskSpace, the
// errors of file_info, hash_with_cache, download_to and HashCache::record,
// and Cancelled.
Result<SyncReport> sync_overlay(const api::ApiClient& client, const std::vector<api::ManifestFile>& files,
                                const fs::path& game_folder, HashCache& cache, bool force, ProgressSink& progress,
                                const SyncOptions& options = {});

struct VerifyOptions {
  api::ClientOptions client;  // the product uses the defaults
  SyncOptions sync;           // its `threads`: the download threads setting
  // Bytes per second that the task's downloads take together; 0 for no
  // limit (ApiClient::with_speed_limit).
  std::uint64_t speed_limit = 0;
  // With a key, the manifest is used only once its signature checked
  // (api/signatures.h); a refusal fails the task before any file is touched.
  api::TrustedKey trusted_key;
};

// The body of the Play task (force and check_only off) and the Verify task
// (both on). Refuses while the game runs; holds the game folder's lock
// (folder_lock.h) to the end, and fails at once when another launcher has
// it; fetches the manifest from `api_base` (a network failure or a 5xx
// status gives Offline); without "Drovnika.exe" in the folder, or with an
// unfinished installation there (install_unfinished), offers the server's
// full-install manifest (NeedFullInstall); without such an offer fails when
// "Drovnika.exe" is missing; otherwise runs sync_overlay with the cache from
// hash_cache_path() and gives Synced with launch = !check_only.
TaskOutcome run_verify(std::string_view api_base, const fs::path& game_folder, bool force, bool check_only,
                       ProgressSink& progress, const VerifyOptions& options = {});

}  // namespace velmora::overlay
