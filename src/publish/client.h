// The builder of a full client: the full-install manifest of a folder of
// client files, with the packs, Zstandard blobs and compressed files it
// names. One implementation serves the publisher and the dev server.
//
// Two layouts:
// - Measured (the publisher's): the executable and every file that does not
//   compress travel raw; other files of at least kSingleFileSize bytes travel
//   alone, compressed; smaller ones are packed with their neighbours in the
//   same folder (path order, at most kPackLimit bytes a pack), each pack
//   compressed as a whole unless that does not pay. Compression is measured
//   on the data: a compressed form is kept only when it is at most
//   kKeepPercent of the plain one. Everything is stored under its SHA-256,
//   "ab/abcdef…" below the store, and what the store already holds is not
//   written again: a unit whose inputs (member digests and level) were
//   built before is taken from `known` without reading a byte.
// - Fixed (the dev server's, for tests): shapes by rules, names by index.
//   Files are taken in path order: a file directly in the client folder is
//   raw; a file of at least kSingleFileSize bytes elsewhere travels alone,
//   alternately compressed and raw (the first compressed); the others go
//   into packs of consecutive files with the same top-level folder, up to
//   kPackLimit bytes. Even-numbered packs are sent as Zstandard blobs,
//   odd-numbered ones plain. Blobs and compressed files are cut into at
//   least two frames (when they have two bytes or more) of at most
//   kFixedFrameSize bytes, with a skippable frame after the first. Names:
//   "pack-NNN.bin", "pack-NNN.bin.zst", "file-NNN.zst" (NNN the pack's or
//   the client file's index). Raw files are not copied: they are served
//   from the client folder.
//
// Zstandard frames hold at most kFrameContent bytes of content each, so no
// frame asks the launcher's decoders for a window above 8 MiB.
//
// The manifest comes back without base addresses; the caller adds them.
//
// Threads: build_client runs `jobs` threads of its own and reports through
// `progress` from them.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "fullinstall/manifest.h"
#include "json/json.h"
#include "publish/source.h"

namespace velmora::publish {

inline constexpr std::uint64_t kSingleFileSize = 1'048'576;
inline constexpr std::uint64_t kPackLimit = 16 * 1'048'576;
inline constexpr std::uint64_t kFrameContent = 8 * 1'048'576;
inline constexpr std::uint64_t kFixedFrameSize = 1'048'576;
inline constexpr std::uint64_t kKeepPercent = 95;
// Levels above this ("ultra") want windows beyond what the launcher's
// decoders take on their own.
inline constexpr int kMaxLevel = 19;

enum class Layout { Measured, Fixed };

struct BuildOptions {
  Layout layout = Layout::Measured;
  int level = 3;
  unsigned jobs = 1;
  std::string version;
};

// A stored file: its name below the store, size and digest.
struct Stored {
  std::string name;
  std::uint64_t size = 0;
  std::string sha256;
  friend bool operator==(const Stored&, const Stored&) = default;
};

// What a unit (a pack, or a file travelling alone) became. `plain` is the
// uncompressed data (a pack's concatenation, a file's content), stored only
// when it is sent that way; `zstd` the compressed form when it is.
struct UnitOutput {
  Stored plain;
  std::optional<Stored> zstd;
  friend bool operator==(const UnitOutput&, const UnitOutput&) = default;
};

// Units built before, by the key of their inputs.
using KnownUnits = std::map<std::string, UnitOutput>;

// Where the builder writes. New files go below `write_to` (made when
// needed). Measured only: a name that exists below `published` with the
// right size is not written again.
struct Store {
  fs::path write_to;
  std::optional<fs::path> published;
};

struct ClientBuild {
  fullinstall::QuarelManifest manifest;  // no base addresses
  std::vector<std::size_t> raw;           // client files sent raw, in order
  std::vector<Stored> written;            // files written below the store
};

// Builds the client of `files` (see source.h). A file without a digest gets
// it while it is built (one read instead of two); a unit whose files all
// have digests may be taken from `known` (Measured), which is updated.
// Fails with a text naming the file when a file cannot be read, changed
// since it was listed or digested, or a write fails.
[[nodiscard]] Expected<ClientBuild> build_client(std::vector<SourceFile>& files, const Store& store,
                                                 const BuildOptions& options, KnownUnits& known,
                                                 ProgressSink& progress);

// Stores each of `files` (digested) as it is under its content name (see
// Store), checked against its digest on the way; the stored records in
// order.
[[nodiscard]] Expected<std::vector<Stored>> store_files(std::vector<SourceFile>& files, const Store& store,
                                                        unsigned jobs, ProgressSink& progress);

// The path of a stored name below a folder ("ab/abc…" → folder/ab/abc…).
fs::path stored_path(const fs::path& folder, const std::string& name);

// "ab/abcdef…" for a digest.
std::string content_name(const std::string& sha256);

// A manifest or record as compact JSON without null members (an absent
// optional is left out rather than written as null).
template <class T>
Expected<std::string> write_json(const T& value);

namespace detail {
void drop_nulls(::velmora::json::Written& value);
}

template <class T>
Expected<std::string> write_json(const T& value) {
  auto tree = ::velmora::json::write_value(value);
  if (!tree) return std::unexpected(tree.error());
  detail::drop_nulls(*tree);
  return tree->dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace velmora::publish

namespace velmora::json {

template <>
struct Record<publish::Stored> {
  static const Fields<publish::Stored>& fields();
};
template <>
struct Record<publish::UnitOutput> {
  static const Fields<publish::UnitOutput>& fields();
};

}  // namespace velmora::json
