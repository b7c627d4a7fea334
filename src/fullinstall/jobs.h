// Inside the full installation: what the download threads share, and one
// job's work (download, verify, unpack, record).
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "api/client.h"
#include "fullinstall/manifest.h"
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
};

// One attempt at a job. `progress` reports the downloaded bytes and tells
// of cancellation (the user's or the abort flag).
VoidResult run_job(const JobContext& context, const Job& job, ProgressSink& progress);

}  // namespace velmora::fullinstall::detail
