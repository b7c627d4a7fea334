// The files of a folder that is about to be published (a stock client, an
// overlay), listed the way the launcher will see them, and their digests.
//
// list_source walks the folder in byte order of the relative paths ("/"
// separators) and refuses, before anything is written, every path the
// launcher would refuse: the path rules of the game folder, the launcher's
// own working names (letter case ignored, as on Windows), and two names that
// differ only in letter case. Links are followed; anything that is not a
// regular file is left out.
//
// digest_source fills in the SHA-256 of every file, several files at once,
// taking a digest from the cache when the file's size and last-write time
// are the ones recorded with it.
//
// Threads: the functions may run on any thread; digest_source runs `jobs`
// threads of its own and reports through `progress` from them.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "task/task.h"

namespace velmora::publish {

namespace fs = std::filesystem;

// Failures of the publishing side are texts for the operator (English).
using Error = std::string;
template <class T>
using Expected = std::expected<T, Error>;

struct SourceFile {
  std::string path;  // relative, "/" separators, as a manifest lists it
  fs::path full;     // where it is read from
  std::uint64_t size = 0;
  platform::FileTime modified;
  std::string sha256;  // 64 lower-case hex digits once digested
};

// A digest remembered with the size and time of the file it was taken from.
struct KnownDigest {
  std::uint64_t size = 0;
  std::int64_t seconds = 0;
  std::uint32_t nanoseconds = 0;
  std::string sha256;
  friend bool operator==(const KnownDigest&, const KnownDigest&) = default;
};

// Keyed by the full path's text.
using KnownDigests = std::map<std::string, KnownDigest>;

// Every regular file below `folder`, sorted by path. A missing folder is an
// error; so is any path the launcher would refuse (see above).
[[nodiscard]] Expected<std::vector<SourceFile>> list_source(const fs::path& folder);

// Whether the launcher accepts `path` as a file of the game folder; the
// reason (the launcher's own text) when it does not.
[[nodiscard]] Expected<void> check_client_path(const std::string& path);

// Digests of `files`, through and into `known`: every file's, or with
// `hash_missing` false only those `known` has (the others stay empty, for a
// builder that digests what it reads anyway). Progress: the bytes read. A
// file that cannot be read is an error naming it.
[[nodiscard]] Expected<void> digest_source(std::vector<SourceFile>& files, KnownDigests& known, unsigned jobs,
                                           ProgressSink& progress, bool hash_missing = true);

// Records the digests of `files` (those that have one) in `known`.
void remember_digests(const std::vector<SourceFile>& files, KnownDigests& known);

// Runs body(0) .. body(count - 1) on up to `jobs` threads (the caller's
// among them); stops handing out indexes after the first failure, which is
// the result.
[[nodiscard]] Expected<void> parallel_for(std::size_t count, unsigned jobs,
                                          const std::function<Expected<void>(std::size_t)>& body);

}  // namespace velmora::publish
