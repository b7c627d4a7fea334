// Resumable, verified downloads: the only code that writes downloaded bytes
// to disk.
//
// A download goes to "{target}.launcher_tmp", resumes from what an earlier
// attempt left there (a Range request; a server that cannot continue it
// makes the file start over once), is checked against its size and
// SHA-256 digest, and only then replaces the target; the first version of a
// target that a download replaces can be kept as "{target}.launcher_backup".
// Every error exit takes its own bytes back off the progress counter.
//
// Threads: every function blocks the calling thread. Several threads may
// download at once to different targets, sharing one ApiClient and one
// ProgressSink.
#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "api/client.h"
#include "error/launcher_error.h"
#include "task/task.h"

namespace velmora::download {

namespace fs = std::filesystem;

inline constexpr std::string_view kTmpSuffix = ".launcher_tmp";
inline constexpr std::string_view kBackupSuffix = ".launcher_backup";
inline constexpr std::string_view kPartSuffix = ".part";
// A patch for the file of that name while it is downloaded and applied.
inline constexpr std::string_view kPatchSuffix = ".launcher_patch";
// The full installation's working folder inside the game folder.
inline constexpr std::string_view kDownloadFolderName = ".launcher_download";
// The file in the game folder whose lock tells that a task works on the
// folder (see overlay/folder_lock.h).
inline constexpr std::string_view kLockFileName = ".launcher_lock";
inline constexpr std::size_t kChunkSize = 131'072;

// Leaves the complete body of `url` in `path`, resuming a partial file that
// is already there. When the server refuses to continue it (416, or a 206
// whose Content-Range starts elsewhere) the partial file is deleted and the
// download starts from the first byte, once per call; the error of that
// fresh attempt is the call's error. Does not verify a digest.
// Cancellation through `progress` also ends a request that waits for the
// server. Without an expected size the body may have at most the client's
// max_unsized_download bytes ("сервер прислал файл больше {N} байт"); such a
// file is deleted, not kept for a resumption, when it grows past that or
// fills the disk.
VoidResult fetch(const api::ApiClient& client, const std::string& url, const fs::path& path,
                 std::optional<std::uint64_t> expected_size, ProgressSink& progress);

// Downloads `url` into the target through "{target}.launcher_tmp", verifies
// size and digest, and puts it in place (keeping a backup when asked).
VoidResult download_to(const api::ApiClient& client, const std::string& url, const fs::path& target,
                       std::optional<std::uint64_t> expected_size, std::string_view expected_sha256,
                       bool make_backup, ProgressSink& progress);

// A patch from what the target holds now to the file wanted there.
struct PatchSource {
  std::string url;  // the link as the manifest gives it
  std::uint64_t size = 0;
  std::string sha256;  // of the patch
  // Held while the patch is applied, when given: the patches of one task
  // then take their decoder's memory (up to the size of the result) one
  // after another.
  std::mutex* apply_lock = nullptr;
};

// Puts the file of `expected_size` bytes and digest `expected_sha256` in
// place of `target` by way of a patch against the target's current content:
// downloads the patch to "{target}.launcher_patch" (resumed like any
// download, checked against its size and digest), applies it with the
// target mapped as the reference (patch/patch.h) into
// "{target}.launcher_tmp", checks the result's digest, and installs it as
// install_file does. The patch file is deleted once used. A failure of the
// transfer itself (Network, Http, Cancelled) keeps the partial patch for the
// next attempt; every other failure (a patch of other bytes, one the decoder
// refuses, a result of other bytes, a reference that changed meanwhile)
// deletes the patch and the temporary file and is Corrupt naming the patch
// or the target, or BadResponse from the decoder, or Io. Every error exit
// takes the patch's bytes back off the progress.
VoidResult patch_to(const api::ApiClient& client, const PatchSource& patch, const fs::path& target,
                    std::uint64_t expected_size, std::string_view expected_sha256, bool make_backup,
                    ProgressSink& progress);

// Moves a finished, verified file onto the target, first copying the
// target's current version to "{target}.launcher_backup" when asked and no
// backup exists yet. The copy is written as backup_tmp_path(target),
// flushed to disk and then moved onto the backup name, so a crash never
// leaves a partial backup; a copy that fails is deleted and the target
// stays untouched (the error names the target).
VoidResult install_file(const fs::path& tmp, const fs::path& target, bool make_backup);

// Where the backup copy of `target` is written before it takes its name:
// "{target}.launcher_backup.launcher_tmp". Like every file the launcher is
// still writing, its name ends in ".launcher_tmp".
fs::path backup_tmp_path(const fs::path& target);

// Whether a later attempt may succeed: Network, Corrupt, and Http 500+.
bool is_retryable(const LauncherError& error);

// Whether the Content-Range header of a 206 reply continues a file of `have`
// bytes: present, only visible ASCII, spaces and tabs, and after trimming
// "bytes " followed by a first position (leading "+" allowed) equal to
// `have`. The rest after the hyphen is not looked at.
bool content_range_matches(const std::optional<std::string>& header, std::uint64_t have);

}  // namespace velmora::download
