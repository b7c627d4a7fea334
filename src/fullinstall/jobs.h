// Inside the full installation: what the download threads share, and one
// job's work (download, verify, unpack, record).
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "api/client.h"
#include "fullinstall/manifest.h"
#include "fullinstall/stream.h"
#include "hashing/hashing.h"
#include "task/task.h"

namespace velmora::fullinstall::detail {

namespace fs = std::filesystem;

// One lock and one count of remaining users per distinct download digest,
// fixed before the threads start (so the map itself is only read).
class BlobUsers {
 public:
  BlobUsers(const QuarelManifest& manifest, const std::vector<Job>& jobs);

  // Held while a job downloads and verifies the file of `digest`.
  std::unique_lock<std::mutex> lock(const std::string& digest) const;
  // A job is done with the file; true when no other planned job still needs
  // it, so it may be deleted.
  bool release(const std::string& digest) const;

 private:
  struct Entry {
    std::mutex mutex;
    std::uint64_t remaining = 0;
  };
  std::map<std::string, std::unique_ptr<Entry>> entries_;
};

// The read-only part of one installation run and the hash cache behind its
// lock, lent to every job.
struct JobContext {
  const api::ApiClient& client;
  const QuarelManifest& manifest;
  const std::vector<bool>& needs;
  fs::path game_folder;
  fs::path download_folder;
  HashCache& cache;
  std::mutex& cache_lock;
  const BlobUsers& blobs;
  // The file that goes in place only once every job has completed (the
  // client's executable, when the run writes it): its job leaves it
  // verified as "{target}.launcher_tmp" (see install_last_file).
  std::optional<std::size_t> last_file;
  // Shared by the Zstandard decoders of all jobs.
  WindowBudget& windows;
};

// The index of the client's executable ("Drovnika.exe" at the top of the
// game folder, letter case counted as the file system counts it) among the
// manifest's files, if it lists it.
std::optional<std::size_t> client_exe_index(const QuarelManifest& manifest);

// Moves the last file (JobContext::last_file), verified by its job, onto its
// target and records it in the cache. Nothing when there is none.
VoidResult install_last_file(const JobContext& context);

// Why an attempt at a job failed, and whether another attempt may succeed:
// a download may (download::is_retryable), but the unpacking of data whose
// digest was verified would fail the same way again.
struct JobFailure {
  LauncherError error;
  bool retryable = false;
};
using JobResult = std::expected<void, JobFailure>;

// One attempt at a job. `progress` reports the downloaded bytes and tells
// of cancellation (the user's or the abort flag). A download whose content
// fails to unpack is deleted (unless the attempt was cancelled), so that no
// run meets it again.
JobResult run_job(const JobContext& context, const Job& job, ProgressSink& progress);

// unpack_exact without the last step: leaves the verified bytes in
// "{target}.launcher_tmp" for the caller to move.
VoidResult unpack_verified(ByteStream& stream, const fs::path& target, std::uint64_t count, std::string_view digest,
                           ProgressSink& progress);

}  // namespace velmora::fullinstall::detail
