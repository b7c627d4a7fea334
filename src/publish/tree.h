// A published tree: everything the launcher requests, as static files below
// one folder that any web server or CDN serves as the API base.
//
//   api/v1/client/manifest   the overlay manifest (baseClient names the
//                            full-install manifest when a client is given)
//   api/v1/client/manifest.sig, client/<sha256>.json.sig
//                            with a signing key: the manifests' signatures
//                            (signing/signing.h); the release record then
//                            carries its own
//   api/v1/status            copies of the operator's files, the status with
//   api/v1/news              the launcher release put in when there is one
//   launcher.json            the launcher release (LauncherInfo)
//   client/<sha256>.json     the full-install manifest
//   data/ab/<sha256>         overlay files, packs, blobs, compressed files,
//                            raw client files and the launcher release,
//                            each under the digest of its bytes
//   raw/<id>/<path>          the raw client files by path (hard links to
//                            data/ where the file system has them), one
//                            folder per set of raw files
//   .velmora-publish/        the digest cache, the overlay's version history
//                            and the staging folder
//
// Everything but the files of api/v1 and launcher.json is named by its
// content and never changes once written, so a CDN may cache it for ever,
// and a publish into the same folder writes only what is new. New content is
// first written into the staging folder and checked there through the
// launcher's own decoders (manifest rules, Zstandard stream, unpacking,
// digests); only then is it moved into place, and the files that change in
// place are replaced last, each atomically. A failure before that leaves the
// tree as it was.
//
// Links: relative to the API base, or below `base_url` (another host, the
// CDN) when given. The full-install manifest must name an absolute address
// for its files, so a client needs `base_url`.
//
// Threads: publish_tree runs on the caller's thread and `jobs` threads of
// its own; one publish at a time per folder.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "publish/client.h"

namespace velmora::publish {

inline constexpr const char* kOverlayManifestPath = "api/v1/client/manifest";
inline constexpr const char* kStatusPath = "api/v1/status";
inline constexpr const char* kNewsPath = "api/v1/news";
inline constexpr const char* kReleasePath = "launcher.json";
inline constexpr const char* kWorkFolder = ".velmora-publish";
// The overlay's version history (publish/patches.h), in the work folder.
inline constexpr const char* kHistoryFile = "history.json";

struct ReleaseInput {
  fs::path file;
  std::string version;  // X.Y.Z
  bool required = false;
};

struct PublishOptions {
  std::optional<fs::path> client;
  std::optional<fs::path> overlay;
  fs::path out;
  std::string version;
  std::optional<std::string> base_url;  // absolute http(s), ends in "/"
  std::optional<ReleaseInput> launcher;
  std::optional<fs::path> status;
  std::optional<fs::path> news;
  int level = 3;
  // Patches from up to this many earlier versions of a changed overlay
  // file (publish/patches.h); 0 makes none.
  unsigned patch_history = 3;
  unsigned jobs = 1;
  std::optional<fs::path> signing_key;  // the operator's private key (PEM)
};

struct PublishReport {
  std::uint64_t files = 0;        // client and overlay files published
  std::uint64_t new_files = 0;    // files written below data/ this time
  std::uint64_t new_bytes = 0;
  std::string client_manifest;    // its path below the tree, when a client was given
};

[[nodiscard]] Expected<PublishReport> publish_tree(const PublishOptions& options, ProgressSink& progress);

// The digest cache kept below kWorkFolder.
struct PublishCache {
  std::uint32_t version = 1;
  KnownDigests digests;
  KnownUnits units;
};

}  // namespace velmora::publish

namespace velmora::json {

template <>
struct Record<publish::KnownDigest> {
  static const Fields<publish::KnownDigest>& fields();
};
template <>
struct Record<publish::PublishCache> {
  static const Fields<publish::PublishCache>& fields();
};

}  // namespace velmora::json
