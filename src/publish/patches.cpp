// The overlay's version history and the patches between its versions.
#include "publish/patches.h"

#include <zstd.h>

#include <algorithm>
#include <mutex>
#include <set>
#include <utility>

#include "hashing/sha256.h"
#include "patch/patch.h"

namespace velmora::json {

using namespace publish;

const Fields<PatchRecord>& Record<PatchRecord>::fields() {
  static const Fields<PatchRecord> f = {
      required("from", &PatchRecord::from),
      required("to", &PatchRecord::to),
      field("patch", &PatchRecord::patch),
  };
  return f;
}

const Fields<History>& Record<History>::fields() {
  static const Fields<History> f = {
      required("version", &History::version),
      field("versions", &History::versions),
      field("patches", &History::patches),
  };
  return f;
}

}  // namespace velmora::json

namespace velmora::publish {

namespace {

using Pair = std::pair<std::string, std::string>;  // from, to

std::string view_error(const fs::path& path, const std::error_code& ec) {
  return "cannot read " + platform::path_text(path) + ": " + platform::describe_error(ec);
}

// The size of a file the published tree holds under `name`, if it does.
std::optional<std::uint64_t> published_size(const Store& store, const std::string& name) {
  if (!store.published) return std::nullopt;
  auto there = platform::metadata(stored_path(*store.published, name));
  if (!there || !there->is_file) return std::nullopt;
  return there->size;
}

// What the file costs to download without a patch: its Zstandard size at
// `level`, or its own size when that is smaller.
Expected<std::uint64_t> download_cost(std::string_view bytes, int level) {
  std::string out(ZSTD_compressBound(bytes.size()), '\0');
  const std::size_t n = ZSTD_compress(out.data(), out.size(), bytes.data(), bytes.size(), level);
  if (ZSTD_isError(n)) return std::unexpected(std::string("zstd: ") + ZSTD_getErrorName(n));
  return std::min<std::uint64_t>(n, bytes.size());
}

// Writes `bytes` below the store under their content name, unless the
// published tree has that name already.
Expected<Stored> store_bytes(const Store& store, std::string_view bytes) {
  Sha256 sha;
  sha.update(std::as_bytes(std::span(bytes.data(), bytes.size())));
  const std::string digest = sha.finish();
  Stored stored{content_name(digest), bytes.size(), digest};
  if (published_size(store, stored.name) == bytes.size()) return stored;
  const fs::path path = stored_path(store.write_to, stored.name);
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  auto file = platform::File::open(path, platform::File::Mode::WriteTruncate);
  if (!file) return std::unexpected("cannot write " + platform::path_text(path) + ": " + platform::describe_error(file.error()));
  if (auto error = file->write_all(bytes); error || (error = file->close()))
    return std::unexpected("cannot write " + platform::path_text(path) + ": " + platform::describe_error(error));
  return stored;
}

// The patches of one file from the earlier versions `from`, each made and
// kept or not by the rule at the top of the header.
Expected<std::vector<std::optional<Stored>>> patches_of(const SourceFile& file, const std::vector<std::string>& from,
                                                        const Store& store, int level) {
  std::vector<std::optional<Stored>> out(from.size());
  // The stored copy, checked against the digest as it was written (the
  // source may change meanwhile).
  fs::path stored_copy = stored_path(store.write_to, content_name(file.sha256));
  if (!platform::metadata(stored_copy)) stored_copy = stored_path(*store.published, content_name(file.sha256));
  auto current = platform::FileView::open(stored_copy);
  if (!current) return std::unexpected(view_error(stored_copy, current.error()));
  if (current->text().size() != file.size) return std::unexpected(platform::path_text(stored_copy) + ": size differs");
  auto cost = download_cost(current->text(), level);
  if (!cost) return std::unexpected(platform::path_text(file.full) + ": " + cost.error());
  for (std::size_t i = 0; i < from.size(); ++i) {
    const fs::path old_path = stored_path(*store.published, content_name(from[i]));
    auto old = platform::FileView::open(old_path);
    if (!old) return std::unexpected(view_error(old_path, old.error()));
    auto made = patch::make(old->text(), current->text());
    if (!made) return std::unexpected(platform::path_text(file.full) + ": zstd: " + made.error());
    if (made->size() > *cost / 2) continue;
    auto stored = store_bytes(store, *made);
    if (!stored) return std::unexpected(stored.error());
    out[i] = std::move(*stored);
  }
  return out;
}

}  // namespace

void advance_history(History& history, const std::vector<SourceFile>& overlay, unsigned keep) {
  std::map<std::string, std::vector<std::string>> next;
  for (const SourceFile& f : overlay) {
    std::vector<std::string> versions{f.sha256};
    if (auto it = history.versions.find(f.path); it != history.versions.end())
      for (const std::string& v : it->second)
        if (v != f.sha256 && versions.size() <= keep) versions.push_back(v);
    next.emplace(f.path, std::move(versions));
  }
  history.versions = std::move(next);
}

Expected<std::vector<std::vector<FilePatch>>> make_patches(const std::vector<SourceFile>& overlay, History& history,
                                                           const Store& store, int level, unsigned jobs,
                                                           ProgressSink& progress) {
  std::map<Pair, std::optional<Stored>> known;
  for (PatchRecord& r : history.patches) known.emplace(Pair{r.from, r.to}, std::move(r.patch));

  // Per file, the earlier versions a patch may start from, and those of
  // them whose patch is still to be made.
  std::vector<std::vector<std::string>> from(overlay.size()), missing(overlay.size());
  std::uint64_t to_read = 0;
  for (std::size_t i = 0; i < overlay.size(); ++i) {
    const SourceFile& f = overlay[i];
    const auto& versions = history.versions[f.path];
    for (std::size_t v = 1; v < versions.size(); ++v) {
      const std::string& old = versions[v];
      const auto old_size = published_size(store, content_name(old));
      if (!old_size || !patch::fits(*old_size, f.size)) continue;
      from[i].push_back(old);
      // A patch remembered but no longer in the tree is made again.
      auto it = known.find(Pair{old, f.sha256});
      if (it != known.end() && it->second && published_size(store, it->second->name) != it->second->size) {
        known.erase(it);
        it = known.end();
      }
      if (it == known.end()) missing[i].push_back(old);
    }
    if (!missing[i].empty()) to_read += f.size;
  }

  progress.begin(to_read);
  std::mutex known_lock;
  auto made = parallel_for(overlay.size(), jobs, [&](std::size_t i) -> Expected<void> {
    if (missing[i].empty()) return {};
    auto patches = patches_of(overlay[i], missing[i], store, level);
    if (!patches) return std::unexpected(patches.error());
    std::lock_guard guard(known_lock);
    for (std::size_t k = 0; k < missing[i].size(); ++k)
      known[Pair{missing[i][k], overlay[i].sha256}] = std::move((*patches)[k]);
    progress.add(overlay[i].size);
    return {};
  });
  if (!made) return std::unexpected(made.error());

  std::vector<std::vector<FilePatch>> out(overlay.size());
  history.patches.clear();
  for (std::size_t i = 0; i < overlay.size(); ++i) {
    for (const std::string& old : from[i]) {
      const std::optional<Stored>& patch = known[Pair{old, overlay[i].sha256}];
      history.patches.push_back({old, overlay[i].sha256, patch});
      if (patch) out[i].push_back({old, *patch});
    }
  }
  return out;
}

}  // namespace velmora::publish
