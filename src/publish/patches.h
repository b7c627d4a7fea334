// Patches for the overlay files that changed since earlier publishes.
//
// The history, kept in the publisher's work folder as "history.json",
// holds for each overlay path the digests of its latest versions, newest
// first: the current one and up to `keep` earlier ones. Their content is
// still in the tree's data/ folder (the publisher never deletes content),
// so nothing else has to be kept. For each earlier version of a file the
// publisher makes a patch (patch/patch.h: the old version as the reference
// prefix, long-distance matching, level patch::kLevel) and keeps it only
// when it is at most half of what the file costs to download without it:
// its Zstandard size at the publish level, or its own size when that is
// smaller. No patch is made where the earlier or the current version is
// above patch::kMaxFileSize, nor from a version whose content the tree no
// longer holds. What came of each pair of versions (a patch, or none) is
// remembered with the history, so a file that did not change costs nothing
// the next time.
//
// Threads: make_patches runs `jobs` threads of its own.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "json/json.h"
#include "publish/client.h"

namespace velmora::publish {

// What a patch between two versions became: the stored patch, or none.
struct PatchRecord {
  std::string from;
  std::string to;
  std::optional<Stored> patch;
  friend bool operator==(const PatchRecord&, const PatchRecord&) = default;
};

struct History {
  std::uint32_t version = 1;
  std::map<std::string, std::vector<std::string>> versions;  // path -> digests, newest first
  std::vector<PatchRecord> patches;
};

// A patch of one overlay file: the version it starts from and the file.
struct FilePatch {
  std::string from;
  Stored patch;
};

// Puts each file's current digest in front of its versions (a version
// that comes back moves to the front), keeps `keep` earlier ones, and drops
// the paths no longer published.
void advance_history(History& history, const std::vector<SourceFile>& overlay, unsigned keep);

// The patches of each of `overlay` (in order, newest earlier version first),
// from the history as advance_history left it: remembered, or made now and
// written below `store` like any content (a name `store.published` holds
// already is not written again). The history's patch records end up being
// exactly the pairs it names. Fails with a text naming the file when a
// file cannot be read or the compressor fails.
[[nodiscard]] Expected<std::vector<std::vector<FilePatch>>> make_patches(const std::vector<SourceFile>& overlay,
                                                                         History& history, const Store& store,
                                                                         int level, unsigned jobs,
                                                                         ProgressSink& progress);

}  // namespace velmora::publish

namespace velmora::json {

template <>
struct Record<publish::PatchRecord> {
  static const Fields<publish::PatchRecord>& fields();
};
template <>
struct Record<publish::History> {
  static const Fields<publish::History>& fields();
};

}  // namespace velmora::json
