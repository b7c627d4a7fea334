// Files on disk: the overlay listing with SHA-256 digests, and the mapping of
// request paths to files that never leaves the served folder.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

struct evp_md_ctx_st;  // OpenSSL's digest state

namespace velmora::devserver {

// An incremental SHA-256 digest.
class Sha256 {
 public:
  Sha256();
  void update(const char* data, std::size_t n);
  // The digest so far as 64 lower-case hex digits; the object is then spent.
  std::string hex();

 private:
  struct Free {
    void operator()(::evp_md_ctx_st* ctx) const;
  };
  std::unique_ptr<::evp_md_ctx_st, Free> ctx_;
};

// SHA-256 of a file's content as 64 lower-case hex digits.
std::expected<std::string, std::string> sha256_file(const std::filesystem::path& file);

// Digests of files by path, reused while a file's size and modification time
// stay the same, so that listing a large unchanged folder again costs only
// its metadata. Safe to share between threads.
class DigestCache {
 public:
  std::expected<std::string, std::string> digest(const std::filesystem::path& file, std::uint64_t size,
                                                 std::int64_t modified);

 private:
  struct Entry {
    std::uint64_t size = 0;
    std::int64_t modified = 0;
    std::string sha256;
  };
  std::mutex mutex_;
  std::unordered_map<std::string, Entry> entries_;
};

struct OverlayFile {
  std::string path;  // relative, "/" separators
  std::uint64_t size = 0;
  std::string sha256;
};

// Every regular file below `folder` (links followed only while they stay
// inside it), sorted by path. A missing folder lists nothing.
std::expected<std::vector<OverlayFile>, std::string> list_overlay(const std::filesystem::path& folder,
                                                                  DigestCache& cache);

// Percent-encodes each segment of a relative "/"-separated path (everything
// but ALPHA, DIGIT and "-._~"), keeping the separators.
std::string percent_encode_path(std::string_view path);

// The regular file that the decoded relative request path names below
// `folder`; none for empty, ".", ".." or empty segments, backslashes, NUL,
// anything resolving outside the folder, and anything that is not a file.
std::optional<std::filesystem::path> resolve_inside(const std::filesystem::path& folder,
                                                    std::string_view relative);

}  // namespace velmora::devserver
