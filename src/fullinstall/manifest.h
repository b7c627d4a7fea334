// The full-install manifest: the records that describe the whole game
// client, the checks a manifest must pass before anything is written, the
// scan that finds out which client files are already in place, and the plan
// of download jobs that brings the folder to the manifest's state.
//
// The client arrives in three shapes: packs (several files concatenated,
// optionally compressed as a whole with Zstandard), individually compressed
// files, and raw files fetched by their own path. Every client file belongs
// to at most one pack or compressed entry; the rest are raw files.
//
// Threads: parse, validate and plan are pure and safe anywhere; the scan
// runs on the task's thread with the task's hash cache.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "error/launcher_error.h"
#include "hashing/hashing.h"
#include "json/json.h"
#include "task/task.h"

namespace velmora::fullinstall {

namespace fs = std::filesystem;

// One client file; its position in QuarelManifest::files is its index.
struct QuarelFile {
  std::string path;  // relative to the game folder, "/" separators
  std::uint64_t size = 0;
  std::string sha256;
  friend bool operator==(const QuarelFile&, const QuarelFile&) = default;
};

// The Zstandard-compressed form of a pack (one or more standard frames).
struct Blob {
  std::string path;
  std::uint64_t size = 0;
  std::string sha256;
  std::optional<std::string> base_url;  // "baseUrl"
  friend bool operator==(const Blob&, const Blob&) = default;
};

// Several client files concatenated, in the order of `files`, without any
// header, separator or padding.
struct Pack {
  std::string path;
  std::uint64_t size = 0;  // the sum of its files' sizes
  std::string sha256;      // of the uncompressed pack
  std::vector<std::uint64_t> files;  // indexes into QuarelManifest::files
  std::optional<std::string> base_url;  // "baseUrl"
  std::optional<Blob> zstd;             // downloaded in this form when present
  friend bool operator==(const Pack&, const Pack&) = default;
};

// One client file compressed on its own.
struct CompressedFile {
  std::uint64_t file = 0;  // index into QuarelManifest::files
  std::string path;
  std::uint64_t size = 0;  // of the compressed data
  std::string sha256;      // of the compressed data
  std::optional<std::string> base_url;  // "baseUrl"
  friend bool operator==(const CompressedFile&, const CompressedFile&) = default;
};

// The whole manifest.
struct QuarelManifest {
  std::string version;
  std::string executable;  // as the server states it; not used
  std::string base_url;    // "baseUrl": absolute http(s) address
  std::vector<QuarelFile> files;
  std::vector<Pack> download_packs;               // "downloadPacks"
  std::vector<CompressedFile> compressed_files;   // "compressedFiles"
  friend bool operator==(const QuarelManifest&, const QuarelManifest&) = default;
};

// One unit of download work; written in logs as "Pack(3)".
struct Job {
  enum class Kind { Pack, Compressed, Raw };
  Kind kind = Kind::Raw;
  std::size_t index = 0;  // into downloadPacks, compressedFiles or files
  friend bool operator==(const Job&, const Job&) = default;
};

// "Pack(3)", "Compressed(0)", "Raw(12)".
std::string job_name(const Job& job);

struct Plan {
  std::vector<Job> jobs;      // packs, then compressed files, then raw files
  std::vector<bool> needs;    // per client file: it must be written
  std::uint64_t download_bytes = 0;
  std::uint64_t unpacked_bytes = 0;  // sum of the sizes of the needed files
  std::uint64_t file_count = 0;      // number of needed files
  friend bool operator==(const Plan&, const Plan&) = default;
};

// Reads the response body; a violation of the JSON rules is BadResponse
// "манифест клиента: {reader's description}".
Result<QuarelManifest> parse_client_manifest(std::string_view body);

// The manifest's checks in order (base address, files, packs, compressed
// entries); the first failure is BadResponse "манифест клиента: {detail}",
// or the BadPath error of an unsafe file path. Touches no file.
VoidResult validate_client_manifest(const QuarelManifest& manifest);

// Whether `text` is exactly 64 characters 0-9, a-f, A-F (nothing trimmed).
bool is_strict_digest(std::string_view text);

// Which client files must be written: missing, another size, or another
// digest (through the hash cache). Files whose lower-cased path is in
// `overlay_paths` (lower-cased) are left to the overlay check and never
// flagged. Progress runs over the sum of all client file sizes.
Result<std::vector<bool>> scan_client_files(const QuarelManifest& manifest, const fs::path& game_folder,
                                            const std::unordered_set<std::string>& overlay_paths,
                                            HashCache& cache, ProgressSink& progress);

// The jobs for the flagged files: a pack whole when any of its files is
// needed, then the compressed entries, then the raw files, each group in
// manifest order. Logs "full install plan: ...".
Plan plan_jobs(const QuarelManifest& manifest, std::vector<bool> needs);

}  // namespace velmora::fullinstall

namespace velmora::json {

template <>
struct Record<fullinstall::QuarelFile> {
  static const Fields<fullinstall::QuarelFile>& fields();
};
template <>
struct Record<fullinstall::Blob> {
  static const Fields<fullinstall::Blob>& fields();
};
template <>
struct Record<fullinstall::Pack> {
  static const Fields<fullinstall::Pack>& fields();
};
template <>
struct Record<fullinstall::CompressedFile> {
  static const Fields<fullinstall::CompressedFile>& fields();
};
template <>
struct Record<fullinstall::QuarelManifest> {
  static const Fields<fullinstall::QuarelManifest>& fields();
};

}  // namespace velmora::json
