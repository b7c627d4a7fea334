// The full client: a folder of client files published as a full-install
// manifest with packs, Zstandard blobs, compressed files and raw files.
//
// Everything is computed once, when the server starts: digests, pack
// contents and compressed data are written to a build folder and served
// from there; the raw files are served from the client folder itself.
//
// The layout is fixed by rules, so tests can rely on it. Client files are
// taken in the byte order of their relative paths ("/" separators):
//   - a file directly in the client folder (no "/" in its path) is raw;
//   - a file of at least kSingleFileSize bytes elsewhere travels alone,
//     alternately as a compressed entry and as a raw file (the first one
//     compressed);
//   - the other files go into packs: consecutive files with the same
//     top-level folder share a pack until it would hold more than
//     kPackLimit bytes. Packs are numbered from 0; even-numbered packs are
//     sent as Zstandard blobs, odd-numbered ones plain.
// Blobs and compressed entries consist of several Zstandard frames (the
// data cut into pieces of at most kFrameSize bytes, at least two pieces
// when there are two bytes or more), with a skippable frame after the
// first frame.
//
// Download paths, below "{base}fullclient/": "manifest.json"; "files/<path>"
// for raw files (the manifest's baseUrl); "packs/pack-NNN.bin",
// "packs/pack-NNN.bin.zst" and "packs/file-NNN.zst" (NNN the pack's or the
// client file's index) for the rest, which carry "packs/" as their own
// baseUrl (a blob inherits it from its pack).
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace velmora::devserver {

inline constexpr std::uint64_t kSingleFileSize = 1'048'576;
inline constexpr std::uint64_t kPackLimit = 16 * 1'048'576;
inline constexpr std::uint64_t kFrameSize = 1'048'576;

struct ClientFile {
  std::string path;
  std::uint64_t size = 0;
  std::string sha256;
};

struct Download {
  std::string name;  // below "packs/"
  std::uint64_t size = 0;
  std::string sha256;
};

struct ClientPack {
  Download plain;                  // the concatenation (name, size, digest)
  std::optional<Download> blob;    // the compressed form, when sent that way
  std::vector<std::size_t> files;  // indexes into FullClient::files
};

struct ClientCompressed {
  std::size_t file = 0;
  Download data;
};

struct FullClient {
  std::filesystem::path source;  // the client folder
  std::filesystem::path build;   // where packs and blobs were written
  std::string version;
  std::vector<ClientFile> files;
  std::vector<ClientPack> packs;
  std::vector<ClientCompressed> compressed;

  // The manifest for a server whose base address is `base` (ends in "/").
  std::string manifest_json(const std::string& base) const;
};

// Reads `source` and writes the packs and blobs into `build` (an existing,
// empty folder). The error names what failed.
std::expected<FullClient, std::string> build_full_client(const std::filesystem::path& source,
                                                         const std::filesystem::path& build, std::string version);

}  // namespace velmora::devserver
