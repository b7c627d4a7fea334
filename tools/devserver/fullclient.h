// The full client: a folder of client files published as a full-install
// manifest with packs, Zstandard blobs, compressed files and raw files, in
// the builder's fixed layout (src/publish/client.h), so tests can rely on
// which file travels in which shape.
//
// Everything is computed once, when the server starts: digests, pack
// contents and compressed data are written to a build folder and served
// from there; the raw files are served from the client folder itself.
//
// Download paths, below "{base}fullclient/": "manifest.json"; "files/<path>"
// for raw files (the manifest's baseUrl); "packs/pack-NNN.bin",
// "packs/pack-NNN.bin.zst" and "packs/file-NNN.zst" for the rest, which
// carry "packs/" as their own baseUrl (a blob inherits it from its pack).
#pragma once

#include <expected>
#include <filesystem>
#include <string>

#include "fullinstall/manifest.h"

namespace velmora::devserver {

struct FullClient {
  std::filesystem::path source;  // the client folder
  std::filesystem::path build;   // where packs and blobs were written
  std::string version;
  fullinstall::QuarelManifest manifest;  // without base addresses

  // The manifest for a server whose base address is `base` (ends in "/").
  std::string manifest_json(const std::string& base) const;
};

// Reads `source` and writes the packs and blobs into `build` (an existing,
// empty folder). The error names what failed.
std::expected<FullClient, std::string> build_full_client(const std::filesystem::path& source,
                                                         const std::filesystem::path& build, std::string version);

}  // namespace velmora::devserver
