// The overlay check and repair, and the Play/Verify task body.
#include "overlay/overlay.h"

#include "text/text.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <thread>
#include <unordered_set>

#include "api/address.h"
#include "api/requests.h"
#include "download/download.h"
#include "game/game.h"
#include "logging/logging.h"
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

// Phase 1: every entry is checked before any file is looked at, so one bad
// entry anywhere leaves the folder untouched. Nothing is kept: the later
// phases build each file's path and link again when they reach it, which
// keeps the memory a check touches small.
VoidResult validate(const std::vector<ManifestFile>& files, const api::LinkResolver& links) {
  std::unordered_set<std::string> seen;
  seen.reserve(files.size());
  for (const ManifestFile& file : files) {
    if (auto checked = check_relative_path(file.path); !checked) return checked;
    if (!seen.insert(text::fold_case(file.path)).second)
      return std::unexpected(LauncherError::bad_path(file.path + " (повтор в манифесте)"));
    if (is_forbidden_extension(file.path))
      return std::unexpected(LauncherError::bad_path(file.path + " (исполняемые файлы запрещены)"));
    if (!is_digest_text(file.sha256))
      return std::unexpected(LauncherError::bad_response("некорректная контрольная сумма для " + file.path));
    if (auto url = links.href(file.url); !url) return std::unexpected(std::move(url.error()));
  }
  return {};
}

// Phase 2: the entries whose file is missing or differs, in manifest order.
// Only for entries that passed validate().
Result<std::vector<const ManifestFile*>> find_repairs(const std::vector<ManifestFile>& files,
                                                      const fs::path& game_folder, HashCache& cache, bool force,
                                                      ProgressSink& progress) {
  std::uint64_t total = 0;
  for (const ManifestFile& file : files) total = saturating_add(total, file.size);
  progress.begin(total);

  std::vector<const ManifestFile*> repairs;
  const std::size_t n = files.size();
  const std::string n_text = std::to_string(n);
  fs::path full;  // one path for all files: its storage is reused
  for (std::size_t i = 0; i < n; ++i) {
    const ManifestFile& file = files[i];
    if (auto cancelled = progress.check_cancelled(); !cancelled) return std::unexpected(cancelled.error());
    progress.set_status(counted_status("Проверка файлов (", i + 1, n_text, file.path));

    // validate() has checked every path: joining needs no second look.
    full = game_folder;
    platform::append_utf8(full, file.path);
    auto info = file_info(full);
    if (!info) return std::unexpected(std::move(info.error()));
    if (*info && (*info)->size == file.size) {
      // The metadata just taken serves the cache lookup as well.
      auto digest = hash_with_cache(cache, full, **info, force, progress);
      if (!digest) return std::unexpected(std::move(digest.error()));
      if (digest_text_equals(file.sha256, *digest)) continue;
    } else {
      // Missing, or a size that already tells it differs: not read.
      progress.add(file.size);
    }
    repairs.push_back(&file);
  }
  return repairs;
}

// Downloads one file, trying again after transient failures.
VoidResult download_with_retries(const api::ApiClient& client, const ManifestFile& file, const std::string& url,
                                 const fs::path& full, ProgressSink& progress, const SyncOptions& options) {
  for (int attempt = 1;; ++attempt) {
    auto done = download::download_to(client, url, full, file.size, file.sha256, /*make_backup=*/true, progress);
    if (done) return {};
    if (attempt >= kDownloadAttempts || !download::is_retryable(done.error())) return done;
    logging::warn(target::kOverlay, "download " + file.path + " failed (" + done.error().text() + "), retry " +
                                        std::to_string(attempt));
    if (!options.wait_before_retry(attempt * kRetryDelayUnit, progress))
      return std::unexpected(LauncherError::cancelled());
  }
}

// Phase 3: the downloads, one after another.
Result<SyncReport> repair(const api::ApiClient& client, const api::LinkResolver& links,
                          const std::vector<const ManifestFile*>& repairs, const fs::path& game_folder,
                          HashCache& cache, ProgressSink& progress, const SyncOptions& options, SyncReport report) {
  std::uint64_t total = 0;
  for (const ManifestFile* file : repairs) total = saturating_add(total, file->size);
  progress.begin(total);

  const std::size_t m = repairs.size();
  for (std::size_t i = 0; i < m; ++i) {
    const ManifestFile& file = *repairs[i];
    if (auto cancelled = progress.check_cancelled(); !cancelled) return std::unexpected(cancelled.error());
    progress.set_status("Загрузка (" + std::to_string(i + 1) + "/" + std::to_string(m) + "): " + file.path + " — " +
                        format_bytes(file.size));
    auto full = safe_relative_path(game_folder, file.path);
    if (!full) return std::unexpected(std::move(full.error()));
    auto url = links.href(file.url);
    if (!url) return std::unexpected(std::move(url.error()));
    if (auto done = download_with_retries(client, file, *url, *full, progress, options); !done)
      return std::unexpected(std::move(done.error()));
    if (auto recorded = cache.record(*full, file.sha256); !recorded)
      return std::unexpected(std::move(recorded.error()));
    logging::info(target::kOverlay, "updated " + file.path + " (" + std::to_string(file.size) + " bytes)");
    ++report.downloaded;
    report.bytes = saturating_add(report.bytes, file.size);
  }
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
  return repair(client, links, *repairs, game_folder, cache, progress, options, report);
}

bool is_unreachable(const LauncherError& error) {
  if (error.is(LauncherError::Kind::Network)) return true;
  const auto* http = error.get<err::Http>();
  return http && http->status >= 500;
}

}  // namespace

bool wait_unless_cancelled(std::chrono::milliseconds delay, const ProgressSink& progress,
                           std::chrono::milliseconds step) {
  const auto end = std::chrono::steady_clock::now() + delay;
  for (;;) {
    if (progress.is_cancelled()) return false;
    const auto now = std::chrono::steady_clock::now();
    if (now >= end) return true;
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(step, end - now));
  }
}

Result<SyncReport> sync_overlay(const api::ApiClient& client, const std::vector<api::ManifestFile>& files,
                                const fs::path& game_folder, HashCache& cache, bool force, ProgressSink& progress,
                                const SyncOptions& options) {
  auto report = check_and_repair(client, files, game_folder, cache, force, progress, options);
  // Repaired files stay remembered even when the check stopped halfway.
  [[maybe_unused]] auto saved = cache.save();
  return report;
}

TaskOutcome run_verify(std::string_view api_base, const fs::path& game_folder, bool force, bool check_only,
                       ProgressSink& progress, const VerifyOptions& options) {
  const std::string exe = kGameExeName;
  if (is_game_running()) {
    return outcome::Failed{"Игра уже запущена (" + exe +
                           "). Закройте её, чтобы лаунчер мог проверить и обновить файлы."};
  }
  progress.set_status("Получение списка файлов…");

  auto client = api::ApiClient::create(api_base, options.client);
  if (!client) return outcome_from_error(client.error());

  auto manifest = api::fetch_manifest(*client);
  if (!manifest) {
    if (is_unreachable(manifest.error())) {
      const std::string text = manifest.error().text();
      logging::warn(target::kWorker, "manifest unavailable: " + text);
      return outcome::Offline{text};
    }
    return outcome_from_error(manifest.error());
  }

  if (!client_exe_exists(game_folder)) {
    const auto& base = manifest->base_client;
    if (base && base->manifest && !text::trim_white_space(*base->manifest).empty())
      return outcome::NeedFullInstall{*base->manifest, base->note.value_or("")};
    return outcome::Failed{"В папке «" + platform::path_text(game_folder) + "» нет " + exe +
                           ". Выберите папку с клиентом игры в настройках."};
  }

  HashCache cache = HashCache::load(hash_cache_path());
  auto report = sync_overlay(*client, manifest->files, game_folder, cache, force, progress, options.sync);
  if (!report) return outcome_from_error(report.error());
  logging::info(target::kWorker, "overlay " + manifest->version + " in sync: " + debug_string(*report));
  return outcome::Synced{*report, !check_only};
}

}  // namespace velmora::overlay
