/*
 * Turns a folder into a sorted list of files with checked relative paths, then fills in their
 * SHA-256 digests. list_source leaves the digests empty; digest_source takes them from the
 * caller's cache where path, size and modification time agree, and can hash the rest through
 * parallel_for. That helper spreads the indexes over threads and keeps the first error.
 */
#include "publish/source.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <system_error>
#include <thread>
#include <unordered_map>

#include "hashing/hashing.h"
#include "overlay/overlay.h"
#include "text/text.h"

namespace velmora::publish {

namespace {

std::string relative_text(const fs::path& full, const fs::path& base) {
  std::string rel = platform::path_text(full.lexically_relative(base));
  // Native separators become "/"; elsewhere a backslash is part of a name,
  // which the path rules then refuse.
  if (fs::path::preferred_separator != '/') std::replace(rel.begin(), rel.end(), '\\', '/');
  return rel;
}

}  // namespace

Expected<void> check_client_path(const std::string& path) {
  if (!text::is_valid_utf8(path)) return std::unexpected("«" + path + "» is not valid UTF-8");
  if (auto ok = overlay::check_relative_path(path); !ok) return std::unexpected(ok.error().text());
  // The players' folders are on Windows: a working name in any letter case
  // would be taken for the launcher's own file there.
  if (overlay::is_working_name(path, true))
    return std::unexpected("«" + path + "» is a name the launcher keeps for its own working files");
  return {};
}

Expected<std::vector<SourceFile>> list_source(const fs::path& folder) {
  auto top = platform::metadata(folder);
  if (!top || !top->is_dir) return std::unexpected(platform::path_text(folder) + " is not a folder");
  std::vector<SourceFile> files;
  std::error_code ec;
  fs::recursive_directory_iterator it(folder, fs::directory_options::none, ec);
  // Errors arrive in `ec` rather than as exceptions and end the loop; the check after it tells a
  // broken walk from a finished one.
  for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    auto meta = platform::metadata(it->path());
    if (!meta) return std::unexpected("cannot read " + platform::path_text(it->path()) + ": " + meta.error().message());
    if (!meta->is_file) continue;
    files.push_back({relative_text(it->path(), folder), it->path(), meta->size, meta->modified, {}});
  }
  if (ec) return std::unexpected("cannot list " + platform::path_text(folder) + ": " + ec.message());
  std::sort(files.begin(), files.end(), [](const auto& a, const auto& b) { return a.path < b.path; });

  // The map points into `files`, which must not grow or be reordered while it is in use.
  // "Data/a.txt" and "data/A.txt" fold to one key, so the second emplace fails and `other` holds
  // the first spelling.
  std::unordered_map<std::string, const SourceFile*> folded;
  for (const SourceFile& file : files) {
    if (auto ok = check_client_path(file.path); !ok)
      return std::unexpected("the launcher would refuse the path «" + file.path + "»: " + ok.error());
    auto [other, fresh] = folded.emplace(text::fold_case(file.path), &file);
    if (!fresh)
      return std::unexpected("«" + other->second->path + "» and «" + file.path +
                             "» differ only in letter case: they are one file on Windows");
  }
  return files;
}

Expected<void> parallel_for(std::size_t count, unsigned jobs,
                            const std::function<Expected<void>(std::size_t)>& body) {
  std::atomic<std::size_t> next{0};
  std::atomic<bool> failed{false};
  std::mutex lock;
  Error first;
  auto work = [&] {
    for (;;) {
      // Each index is handed out once, so no two threads run the same item. A failure stops
      // further items, but bodies already running finish.
      const std::size_t i = next.fetch_add(1);
      if (i >= count || failed.load()) return;
      if (auto ok = body(i); !ok) {
        std::lock_guard guard(lock);
        if (!failed.exchange(true)) first = ok.error();
        return;
      }
    }
  };
  // The calling thread works too, hence the minus one: 8 jobs and 3 items give 2 helpers. The
  // lower bounds of 1 keep zero jobs or items from wrapping the subtraction.
  const std::size_t helpers = std::min<std::size_t>(std::max(jobs, 1u), std::max<std::size_t>(count, 1)) - 1;
  std::vector<std::jthread> threads;
  for (std::size_t t = 0; t < helpers; ++t) threads.emplace_back(work);
  work();
  // Destroying the jthreads joins them, so `first` is read after its last possible write and no
  // helper outlives the locals it refers to.
  threads.clear();
  if (failed) return std::unexpected(first);
  return {};
}

void remember_digests(const std::vector<SourceFile>& files, KnownDigests& known) {
  for (const SourceFile& file : files)
    if (!file.sha256.empty())
      known[platform::path_text(file.full)] = {file.size, file.modified.seconds, file.modified.nanoseconds, file.sha256};
}

Expected<void> digest_source(std::vector<SourceFile>& files, KnownDigests& known, unsigned jobs,
                             ProgressSink& progress, bool hash_missing) {
  std::vector<std::size_t> todo;
  std::uint64_t bytes = 0;
  for (std::size_t i = 0; i < files.size(); ++i) {
    SourceFile& file = files[i];
    auto hit = known.find(platform::path_text(file.full));
    if (hit != known.end() && hit->second.size == file.size && hit->second.seconds == file.modified.seconds &&
        hit->second.nanoseconds == file.modified.nanoseconds) {
      file.sha256 = hit->second.sha256;
    } else if (hash_missing) {
      // Without hash_missing, a file that misses the cache keeps its digest as it was, and
      // remember_digests skips it if that is empty.
      todo.push_back(i);
      bytes += file.size;
    }
  }
  progress.begin(bytes);
  auto done = parallel_for(todo.size(), jobs, [&](std::size_t n) -> Expected<void> {
    SourceFile& file = files[todo[n]];
    auto digest = file_sha256(file.full, [&](std::uint64_t chunk) { progress.add(chunk); });
    if (!digest) return std::unexpected("cannot read " + platform::path_text(file.full) + ": " + digest.error().log_text());
    // A file listed with 100 bytes but read as 120 fails here, so the cache never pairs the listed
    // size with that digest.
    if (digest->bytes != file.size)
      return std::unexpected(platform::path_text(file.full) + " changed while it was being read");
    file.sha256 = digest->hex;
    return {};
  });
  if (!done) return done;
  remember_digests(files, known);
  return {};
}

}  // namespace velmora::publish
