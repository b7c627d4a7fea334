// The overlay check and repair, and the Play/Verify task body.
#include "overlay/overlay.h"

#include "text/text.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <limits>
#include <atomic>
#include <mutex>

#include "api/address.h"
#include "api/requests.h"
#include "config/config.h"
#include "download/download.h"
#include "download/parallel.h"
#include "game/game.h"
#include "logging/logging.h"
#include "overlay/folder_lock.h"
#include "patch/patch.h"
#include "platform/platform.h"

namespace velmora::overlay {

namespace {

namespace target = logging::target;

using api::ManifestFile;

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return b > std::numeric_limits<std::uint64_t>::max() - a ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool is_forbidden_extension(std::string_view path) {
  const std::size_t dot = path.rfind('.');
  if (dot == std::string_view::npos) return false;
  const std::string_view ext = path.substr(dot + 1);
  for (std::string_view forbidden : kForbiddenExtensions) {
    if (ext.size() == forbidden.size() &&
        std::equal(ext.begin(), ext.end(), forbidden.begin(), [](char a, char b) { return ascii_lower(a) == b; }))
      return true;
  }
  return false;
}

// "{prefix}{i}/{n}): {path}" without temporaries.
std::string counted_status(std::string_view prefix, std::size_t i, std::string_view n, std::string_view path) {
  char digits[24];
  char* const end = std::to_chars(digits, digits + sizeof digits, i).ptr;
  std::string text;
  text.reserve(prefix.size() + static_cast<std::size_t>(end - digits) + 1 + n.size() + 3 + path.size());
  text.append(prefix).append(digits, end).append(1, '/').append(n).append("): ").append(path);
  return text;
}

// The manifest paths met so far, lower-cased by the full Unicode rules, to
// find one listed twice. The lower-cased texts lie end to end in one buffer
// and an open-addressing table holds their places: nothing is allocated
// per path.
class FoldedPaths {
 public:
  // Room for `count` paths of `bytes` bytes in all (lower-casing rarely
  // changes a length).
  FoldedPaths(std::size_t count, std::size_t bytes) : slots_(std::bit_ceil(2 * count + 2), 0) {
    text_.reserve(bytes);
    places_.reserve(count);
  }

  // False when a path of the same lower-case form was inserted before.
  bool insert(std::string_view path) {
    const std::size_t start = text_.size();
    if (is_ascii(path)) {
      text_.append(path);
      for (std::size_t i = start; i < text_.size(); ++i) text_[i] = ascii_lower(text_[i]);
    } else {
      text_ += text::fold_case(path);
    }
    const std::string_view folded = std::string_view(text_).substr(start);
    const std::size_t hash = std::hash<std::string_view>{}(folded);
    std::size_t i = find(folded, hash);
    if (slots_[i] != 0) {
      text_.resize(start);
      return false;
    }
    places_.push_back({start, folded.size(), hash});
    slots_[i] = places_.size();
    if (2 * places_.size() > slots_.size()) grow();
    return true;
  }

 private:
  struct Place {
    std::size_t start, size, hash;
  };

  static bool is_ascii(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  }

  // The slot that holds `folded`, or the empty slot where it belongs.
  std::size_t find(std::string_view folded, std::size_t hash) const {
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
      if (slots_[i] == 0) return i;
      const Place& p = places_[slots_[i] - 1];
      if (p.hash == hash && std::string_view(text_).substr(p.start, p.size) == folded) return i;
    }
  }

  void grow() {
    std::vector<std::size_t> old(slots_.size() * 2, 0);
    old.swap(slots_);
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t n = 1; n <= places_.size(); ++n) {
      std::size_t i = places_[n - 1].hash & mask;
      while (slots_[i] != 0) i = (i + 1) & mask;
      slots_[i] = n;
    }
  }

  std::string text_;
  std::vector<Place> places_;
  std::vector<std::size_t> slots_;  // 0 free, else 1 + the index into places_
};

// Phase 1: every entry is checked before any file is looked at, so one bad
// entry anywhere leaves the folder untouched. Nothing is kept: the later
// phases build each file's path and link again when they reach it, which
// keeps the memory a check touches small.
VoidResult validate(const std::vector<ManifestFile>& files, const api::LinkResolver& links) {
  std::size_t path_bytes = 0;
  for (const ManifestFile& file : files) path_bytes += file.path.size();
  FoldedPaths seen(files.size(), path_bytes);
  for (const ManifestFile& file : files) {
    if (auto checked = check_relative_path(file.path); !checked) return checked;
    if (!seen.insert(file.path))
      return std::unexpected(LauncherError::bad_path(file.path + " (повтор в манифесте)"));
    if (is_forbidden_extension(file.path))
      return std::unexpected(LauncherError::bad_path(file.path + " (исполняемые файлы запрещены)"));
    if (!is_digest_text(file.sha256))
      return std::unexpected(LauncherError::bad_response("некорректная контрольная сумма для " + file.path));
    if (auto url = links.check(file.url); !url) return url;
    if (file.patches) {
      for (const api::ManifestPatch& patch : *file.patches) {
        if (!is_digest_text(patch.from) || !is_digest_text(patch.sha256))
          return std::unexpected(LauncherError::bad_response("некорректная контрольная сумма патча для " + file.path));
        if (auto url = links.check(patch.url); !url) return url;
      }
    }
  }
  return {};
}

// The entry's patch from a file of `size` bytes with the digest `digest`:
// one that is smaller than the file and within the patch limits.
const api::ManifestPatch* patch_from(const ManifestFile& file, std::uint64_t size, std::string_view digest) {
  if (!file.patches || !patch::fits(size, file.size)) return nullptr;
  for (const api::ManifestPatch& patch : *file.patches)
    if (patch.size < file.size && digest_text_equals(patch.from, digest)) return &patch;
  return nullptr;
}

// The metadata of files below the game folder, taken relative to the open
// folder that holds them: files come grouped by folder in a manifest, so
// each folder is opened once and each file costs a look-up of its own name
// only, not a walk of its whole path.
class FolderWalk {
 public:
  explicit FolderWalk(const fs::path& root) : root_path_(root) {}

  // What platform::metadata(root / rel) answers.
  platform::SysResult<platform::Metadata> metadata(std::string_view rel) {
    const std::size_t slash = rel.rfind('/');
    const std::string_view dir = slash == std::string_view::npos ? std::string_view() : rel.substr(0, slash);
    if (!folder_ || dir != dir_) open(dir);
    if (!*folder_) return std::unexpected(folder_->error());
    return (*folder_)->metadata(rel.substr(slash + 1));  // npos + 1 == 0
  }

 private:
  void open(std::string_view dir) {
    if (!root_) root_ = platform::Folder::open(root_path_);
    dir_.assign(dir);
    if (!*root_) folder_ = std::unexpected(root_->error());
    else if (dir.empty()) folder_ = platform::Folder::open(root_path_);
    else folder_ = (*root_)->open_below(dir);
  }

  const fs::path& root_path_;
  std::optional<platform::SysResult<platform::Folder>> root_;
  std::string dir_;  // of the open folder, relative to the root
  std::optional<platform::SysResult<platform::Folder>> folder_;
};

// Phase 2: the entries whose file is missing or differs, in manifest order.
// Only for entries that passed validate().
Result<std::vector<Repair>> find_repairs(const std::vector<ManifestFile>& files,
                                                      const fs::path& game_folder, HashCache& cache, bool force,
                                                      ProgressSink& progress) {
  std::uint64_t total = 0;
  for (const ManifestFile& file : files) total = saturating_add(total, file.size);
  progress.begin(total);

  std::vector<Repair> repairs;
  const std::size_t n = files.size();
  const std::string n_text = std::to_string(n);
  FolderWalk walk(game_folder);
  CacheKeys keys(game_folder);
  fs::path full;  // built only for a file that is read, or named in an error
  // validate() has checked every path: joining needs no second look.
  const auto full_path = [&](const ManifestFile& file) -> const fs::path& {
    full = game_folder;
    platform::append_utf8(full, file.path);
    return full;
  };
  for (std::size_t i = 0; i < n; ++i) {
    const ManifestFile& file = files[i];
    if (auto cancelled = progress.check_cancelled(); !cancelled) return std::unexpected(cancelled.error());
    progress.set_status(counted_status("Проверка файлов (", i + 1, n_text, file.path));

    auto info = file_info_of(walk.metadata(file.path), [&] { return full_path(file); });
    if (!info) return std::unexpected(std::move(info.error()));
    if (*info && (*info)->size == file.size) {
      // The metadata just taken serves the cache lookup as well.
      if (!force) {
        if (auto hit = cache.lookup_key(keys.below(file.path), **info)) {
          progress.add(file.size);
          if (!digest_text_equals(file.sha256, *hit))
            repairs.push_back({&file, full_path(file), file.size, patch_from(file, file.size, *hit)});
          continue;
        }
      }
      auto digest = hash_with_cache(cache, full_path(file), **info, force, progress);
      if (!digest) return std::unexpected(std::move(digest.error()));
      if (digest_text_equals(file.sha256, *digest)) continue;
      repairs.push_back({&file, full_path(file), file.size, patch_from(file, file.size, *digest)});
      continue;
    }
    // Missing, or a size that already tells it differs: not read, unless
    // a patch may start from it.
    const api::ManifestPatch* patch = nullptr;
    if (*info && file.patches && patch::fits((*info)->size, file.size)) {
      std::optional<std::string> digest;
      if (!force)
        if (auto hit = cache.lookup_key(keys.below(file.path), **info)) digest.emplace(*hit);
      if (!digest) {
        auto hashed = hash_with_cache(cache, full_path(file), **info, force, progress);
        if (!hashed) return std::unexpected(std::move(hashed.error()));
        // The check counts the manifest's size for this entry.
        progress.sub((*info)->size);
        digest = std::move(*hashed);
      }
      patch = patch_from(file, (*info)->size, *digest);
    }
    progress.add(file.size);
    repairs.push_back({&file, full_path(file), *info ? (*info)->size : 0, patch});
  }
  return repairs;
}

// A repair's patch, while it may still serve, and how often its transfer
// failed.
struct PatchTry {
  const api::ManifestPatch* patch = nullptr;
  int transfer_failures = 0;
};

// One attempt at a repair by its patch. A failure of the transfer is
// retryable the first time (the partial patch is resumed); any other
// failure, or a second one of the transfer, is not: the caller gives up on
// the patch then.
download::AttemptResult patch_attempt(const api::ApiClient& client, const api::LinkResolver& links,
                                      const Repair& repair, PatchTry& state, std::mutex* apply_lock,
                                      ProgressSink& progress) {
  const ManifestFile& file = *repair.file;
  auto url = links.href(state.patch->url);
  if (!url) return std::unexpected(download::AttemptFailure{std::move(url.error())});
  const download::PatchSource source{*url, state.patch->size, state.patch->sha256, apply_lock};
  auto done = download::patch_to(client, source, repair.full_path, file.size, file.sha256, /*make_backup=*/true,
                                 progress);
  if (done) return {};
  bool retryable = false;
  if (download::is_retryable(done.error()) && !done.error().is(LauncherError::Kind::Corrupt))
    retryable = ++state.transfer_failures < 2;
  return std::unexpected(download::AttemptFailure{std::move(done.error()), retryable});
}

// Phase 3: the downloads, on up to options.threads threads at once. Each
// file is downloaded through its temporary sibling, verified, put in place
// (its first version kept) and recorded in the cache; a transient failure
// is tried again, three attempts in all. The first failure for good ends
// the repair (the files in flight stop at their next chunk), later ones are
// only logged.
Result<SyncReport> repair(const api::ApiClient& client, const api::LinkResolver& links,
                          const std::vector<Repair>& repairs, HashCache& cache, ProgressSink& progress,
                          const SyncOptions& options, SyncReport report) {
  std::uint64_t total = 0;
  std::uint64_t to_download = 0;
  for (const Repair& r : repairs) {
    total = saturating_add(total, r.file->size);
    to_download = saturating_add(to_download, r.patch ? r.patch->size : r.file->size);
  }
  progress.begin(to_download);

  const std::string m_text = std::to_string(repairs.size());
  // Each job's patch, while it may still serve; touched only by the thread
  // that runs the job.
  std::vector<PatchTry> patches(repairs.size());
  for (std::size_t i = 0; i < repairs.size(); ++i) patches[i].patch = repairs[i].patch;
  std::mutex apply_lock;
  std::mutex cache_lock;
  download::ParallelJobs run;
  run.count = repairs.size();
  run.threads = download::download_thread_count(options.threads, repairs.size());
  run.attempts = kDownloadAttempts;
  // The caption counts the files started and names the latest.
  run.on_start = [&](std::size_t i) {
    const ManifestFile& file = *repairs[i].file;
    progress.set_status(counted_status("Загрузка (", i + 1, m_text, file.path) + " — " + format_bytes(file.size));
  };
  // A file put in place, by its patch or whole, goes into the cache.
  const auto record = [&](const ManifestFile& file, const fs::path& full) -> download::AttemptResult {
    std::lock_guard guard(cache_lock);
    if (auto recorded = cache.record(full, file.sha256); !recorded)
      return std::unexpected(download::AttemptFailure{std::move(recorded.error())});
    return {};
  };
  run.attempt = [&](std::size_t i, ProgressSink& attempt_progress) -> download::AttemptResult {
    const ManifestFile& file = *repairs[i].file;
    const fs::path& full = repairs[i].full_path;
    if (patches[i].patch) {
      auto patched = patch_attempt(client, links, repairs[i], patches[i], &apply_lock, attempt_progress);
      if (patched) return record(file, full);
      if (patched.error().error.is(LauncherError::Kind::Cancelled) || patched.error().retryable)
        return std::unexpected(std::move(patched.error()));
      // Given up: the whole file instead, counted on top of the patch.
      logging::warn(target::kOverlay, "patch for " + file.path + " failed (" + patched.error().error.log_text() +
                                          "), downloading the whole file");
      (void)platform::remove_file(with_suffix(full, download::kPatchSuffix));
      attempt_progress.extend(file.size - patches[i].patch->size);
      patches[i].patch = nullptr;
    }
    auto url = links.href(file.url);
    if (!url) return std::unexpected(download::AttemptFailure{std::move(url.error())});
    auto done = download::download_to(client, *url, full, file.size, file.sha256, /*make_backup=*/true,
                                      attempt_progress);
    if (!done) {
      const bool retryable = download::is_retryable(done.error());
      return std::unexpected(download::AttemptFailure{std::move(done.error()), retryable});
    }
    return record(file, full);
  };
  run.on_retry = [&](std::size_t i, const LauncherError& error, int retry) {
    logging::warn(target::kOverlay, "download " + repairs[i].file->path + " failed (" + error.log_text() +
                                        "), retry " + std::to_string(retry));
  };
  run.wait_before_retry = [&](int retry, const ProgressSink& waiting) {
    return options.wait_before_retry(retry * kRetryDelayUnit, waiting);
  };
  // The first failure is the check's error, which the task logs; the ones
  // of files still in flight would be lost without a record here.
  std::atomic<bool> failed{false};
  run.on_failure = [&](std::size_t i, const LauncherError& error) {
    if (failed.exchange(true))
      logging::error(target::kOverlay, "download " + repairs[i].file->path + " failed: " + error.log_text());
  };
  run.on_done = [&](std::size_t i, std::size_t) {
    const ManifestFile& file = *repairs[i].file;
    logging::info(target::kOverlay, "updated " + file.path + " (" + std::to_string(file.size) + " bytes)");
  };

  auto ran = download::run_parallel(run, progress);
  if (ran.first_error) return std::unexpected(std::move(*ran.first_error));
  if (ran.completed < repairs.size()) return std::unexpected(LauncherError::cancelled());
  report.downloaded = repairs.size();
  report.bytes = total;
  return report;
}

Result<SyncReport> check_and_repair(const api::ApiClient& client, const std::vector<ManifestFile>& files,
                                    const fs::path& game_folder, HashCache& cache, bool force,
                                    ProgressSink& progress, const SyncOptions& options) {
  const api::LinkResolver links(client.base());
  if (auto valid = validate(files, links); !valid) return std::unexpected(std::move(valid.error()));
  auto repairs = find_repairs(files, game_folder, cache, force, progress);
  if (!repairs) return std::unexpected(std::move(repairs.error()));
  SyncReport report{.checked = files.size()};
  if (repairs->empty()) {
    progress.begin(0);
    return report;
  }
  if (auto room = check_free_space(options.free_space, game_folder, repair_space_needed(*repairs, download::download_thread_count(options.threads, repairs->size()))); !room)
    return std::unexpected(std::move(room.error()));
  return repair(client, links, *repairs, cache, progress, options, report);
}

bool is_unreachable(const LauncherError& error) {
  if (error.is(LauncherError::Kind::Network)) return true;
  const auto* http = error.get<err::Http>();
  return http && http->status >= 500;
}

}  // namespace

Result<SyncReport> sync_overlay(const api::ApiClient& client, const std::vector<api::ManifestFile>& files,
                                const fs::path& game_folder, HashCache& cache, bool force, ProgressSink& progress,
                                const SyncOptions& options) {
  auto report = check_and_repair(client, files, game_folder, cache, force, progress, options);
  // Repaired files stay remembered even when the check stopped halfway.
  cache.save_at_end_of_task();
  return report;
}

TaskOutcome run_verify(std::string_view api_base, const fs::path& game_folder, bool force, bool check_only,
                       ProgressSink& progress, const VerifyOptions& options) {
  const std::string exe = kGameExeName;
  if (is_game_running()) {
    return outcome::Failed{"Игра уже запущена (" + exe +
                           "). Закройте её, чтобы лаунчер мог проверить и обновить файлы."};
  }
  // Held to the end of the task: no other launcher checks or writes the
  // folder meanwhile.
  auto lock = lock_game_folder(game_folder);
  if (!lock) return outcome_from_error(lock.error());
  progress.set_status("Получение списка файлов…");

  auto client = api::ApiClient::create(api_base, options.client);
  if (!client) return outcome_from_error(client.error());
  // Cancel also ends a request that waits for the server.
  *client = client->with_cancel([&progress] { return progress.is_cancelled(); }).with_speed_limit(options.speed_limit);

  auto manifest = api::fetch_manifest(*client, options.trusted_key);
  if (!manifest) {
    if (is_unreachable(manifest.error())) {
      logging::warn(target::kWorker, "manifest unavailable: " + manifest.error().log_text());
      return outcome::Offline{manifest.error().text()};
    }
    return outcome_from_error(manifest.error());
  }

  const bool has_client = client_exe_exists(game_folder);
  if (!has_client || install_unfinished(game_folder)) {
    const auto& base = manifest->base_client;
    if (base && base->manifest && !text::trim_white_space(*base->manifest).empty())
      return outcome::NeedFullInstall{*base->manifest, base->note.value_or("")};
    // An unfinished installation that the server does not offer to
    // complete: its files are checked like any others.
    if (!has_client)
      return outcome::Failed{"В папке «" + platform::path_text(game_folder) + "» нет " + exe +
                             ". Выберите папку с клиентом игры в настройках."};
  }
  // A folder that did not exist at the start has one now.
  if (!*lock) {
    lock = lock_game_folder(game_folder);
    if (!lock) return outcome_from_error(lock.error());
  }

  HashCache cache = HashCache::load(hash_cache_path());
  auto report = sync_overlay(*client, manifest->files, game_folder, cache, force, progress, options.sync);
  if (!report) return outcome_from_error(report.error());
  logging::info(target::kWorker, "overlay " + manifest->version + " in sync: " + debug_string(*report));
  return outcome::Synced{*report, !check_only};
}

}  // namespace velmora::overlay
