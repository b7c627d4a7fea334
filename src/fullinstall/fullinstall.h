// The full installation: the body of the FullInstall task. Fetches the
// client manifest that the overlay manifest offers, finds out what is
// already in the game folder, downloads the missing packs, compressed files
// and raw files on several threads at once, unpacks them into place and ends
// with the overlay check.
//
// The run holds the game folder's lock (overlay/folder_lock.h) from start
// to end; another launcher at work on the folder makes it fail at once.
//
// On disk, while it runs or after an interruption: verified client files in
// place (each remembered in the hash cache), partial downloads in
// "{game folder}/.launcher_download/{sha256}.part", and possibly
// "{target}.launcher_tmp" files. A target only ever receives bytes whose size
// and digest were checked. A new run recognises intact files, plans only
// what is missing and resumes the partial downloads with range requests.
// The download folder stands from the start of the downloads until a run
// completes, which empties and removes it: a game folder that holds it is an
// unfinished installation (game/game.h). The client's executable goes in
// place last of all the installation's files, once every job has
// completed, so a folder that has it and no download folder holds the
// whole client. A download whose digest was verified but whose content does
// not unpack to the files it should is deleted and not tried again.
//
// Memory: each download thread has fixed buffers and one Zstandard decoder,
// whose windows share one WindowBudget (stream.h) per run.
//
// Threads: run_full_install blocks the task's thread and starts up to 16
// download threads of its own, all joined before it returns. They share the
// API client, the manifest and plan, the task's ProgressSink, and three
// locks (the job queue, the first error, the hash cache), never held
// together. A failed job sets an abort flag that the others notice at their
// next chunk or file, as if the user had cancelled.
//
// Jobs whose downloads have the same SHA-256 share one ".part" name. They
// never write it at the same time: a lock per digest is held around each
// download and its verification, and the file is deleted only by the last
// of those jobs to finish, so no job loses or clobbers another's download.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "api/client.h"
#include "api/signatures.h"
#include "download/parallel.h"
#include "error/launcher_error.h"
#include "fullinstall/manifest.h"
#include "fullinstall/stream.h"
#include "overlay/overlay.h"
#include "task/task.h"

namespace velmora::fullinstall {

namespace fs = std::filesystem;

// The download folder's name inside the game folder.
inline constexpr std::string_view kDownloadFolderName = ".launcher_download";
using download::kMaxDownloadThreads;
inline constexpr int kJobAttempts = 3;
// Targets are written through a buffer of this size, in steps of the
// transfer size; skipped bytes go through the skip buffer.
inline constexpr std::size_t kWriteBufferSize = 1'048'576;
inline constexpr std::size_t kTransferSize = 262'144;
inline constexpr std::size_t kSkipBufferSize = 8'192;

// The task's inputs.
struct InstallInputs {
  std::string api_base;
  fs::path game_folder;
  std::string manifest_link;  // as the overlay manifest's baseClient gave it
  std::uint64_t download_threads = 4;  // the setting; 0 means one
  std::uint64_t speed_limit = 0;       // bytes per second of all downloads together; 0 none
  // With a key, both manifests are used only once their signatures checked
  // (api/signatures.h), before anything is written.
  api::TrustedKey trusted_key;
};

// Bytes available to the user on the volume of a path, and the platform's
// answer for the first existing ancestor (overlay.h).
using overlay::FreeSpaceFn;
using overlay::free_space;

struct InstallOptions {
  api::ClientOptions client;  // the product uses the defaults
  // Asked before the downloads, and by the overlay check at the end.
  FreeSpaceFn free_space = fullinstall::free_space;
  // The pause before retry n of a job is n units, waited in steps of at
  // most kRetryStep, each step checking for cancellation and the abort
  // flag. Tests shorten it.
  std::chrono::milliseconds retry_unit{1000};
};

inline constexpr std::chrono::milliseconds kRetryStep{500};

// How many download threads run (download/parallel.h).
using download::download_thread_count;

// The space the plan needs on disk: the unpacked bytes plus, per download
// thread setting (0 counts as 1), the largest download that waits beside
// its unpacked files (a pack, compressed or not, or a compressed file).
std::uint64_t needed_space(const QuarelManifest& manifest, const Plan& plan, std::uint64_t download_threads);

// The verified download of `url` in "{download_folder}/{digest}.part",
// resuming a partial file of that name. Data of another size or digest is
// deleted and taken off the progress: Corrupt naming the URL.
Result<fs::path> fetch_blob(const api::ApiClient& client, const std::string& url, std::uint64_t size,
                            std::string_view digest, const fs::path& download_folder, ProgressSink& progress);

// Takes exactly `count` bytes from `stream` into "{target}.launcher_tmp"
// and, when their digest is `digest`, moves it onto the target. Errors:
// Cancelled; Other "Ошибка распаковки «{target}»: {error}" for a read
// failure; Corrupt naming the target for a stream that ends early or a
// digest mismatch (the temporary file is deleted then); file errors through
// LauncherError::from_io. Adds nothing to the progress.
VoidResult unpack_exact(ByteStream& stream, const fs::path& target, std::uint64_t count, std::string_view digest,
                        ProgressSink& progress);

// The FullInstall task body: Installed, Failed "Установка завершена, но
// Drovnika.exe не появился в папке", or outcome_from_error of the first
// error (Cancelled or Failed; the folder's lock held by another launcher,
// DiskSpace before any download, a download folder that cannot be removed
// at the end among them).
TaskOutcome run_full_install(const InstallInputs& inputs, ProgressSink& progress, const InstallOptions& options = {});

}  // namespace velmora::fullinstall
