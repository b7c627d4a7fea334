// The FullInstall task body: manifest, scan, plan, parallel downloads,
// overlay check.
#include "fullinstall/fullinstall.h"

#include <algorithm>
#include <exception>
#include <limits>
#include <mutex>
#include <system_error>
#include <unordered_set>
#include <vector>

#include "api/requests.h"
#include "download/download.h"
#include "download/parallel.h"
#include "fullinstall/jobs.h"
#include "game/game.h"
#include "hashing/hashing.h"
#include "logging/logging.h"
#include "overlay/folder_lock.h"
#include "overlay/overlay.h"
#include "platform/platform.h"
#include "text/text.h"

namespace velmora::fullinstall {

namespace {

namespace target = logging::target;

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return b > std::numeric_limits<std::uint64_t>::max() - a ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) {
  if (a != 0 && b > std::numeric_limits<std::uint64_t>::max() / a) return std::numeric_limits<std::uint64_t>::max();
  return a * b;
}

// The plan's jobs on the download threads. An internal error of a job
// comes back for the caller to raise once the cache is saved.
std::expected<download::ParallelOutcome, std::exception_ptr> run_jobs(const detail::JobContext& context,
                                                                     const std::vector<Job>& jobs,
                                                                     std::uint64_t threads, ProgressSink& progress,
                                                                     const InstallOptions& options) {
  download::ParallelJobs run;
  run.count = jobs.size();
  run.threads = download_thread_count(threads, jobs.size());
  run.attempts = kJobAttempts;
  run.attempt = [&](std::size_t i, ProgressSink& attempt_progress) -> download::AttemptResult {
    auto done = detail::run_job(context, jobs[i], attempt_progress);
    if (done) return {};
    return std::unexpected(download::AttemptFailure{std::move(done.error().error), done.error().retryable});
  };
  run.on_retry = [&](std::size_t i, const LauncherError& error, int retry) {
    logging::warn(target::kFullInstall,
                  "job " + job_name(jobs[i]) + ": " + error.log_text() + "; retry " + std::to_string(retry));
  };
  run.wait_before_retry = [&](int retry, const ProgressSink& waiting) {
    return download::wait_unless_cancelled(retry * options.retry_unit, waiting, kRetryStep);
  };
  run.on_failure = [&](std::size_t i, const LauncherError& error) {
    logging::error(target::kFullInstall, "full install job " + job_name(jobs[i]) + " failed: " + error.log_text());
  };
  run.on_done = [&](std::size_t, std::size_t completed) {
    progress.set_status("Загрузка клиента: " + std::to_string(completed) + "/" + std::to_string(jobs.size()) +
                        " частей");
  };
  try {
    return download::run_parallel(run, progress);
  } catch (...) {
    return std::unexpected(std::current_exception());
  }
}

// Every file in the download folder goes once a run is complete: the
// downloads of its jobs are used up, and what else is there (the download
// of a file the server no longer lists, or one no longer needed) no run
// would ever use. Then the folder goes, the mark of an unfinished
// installation. A folder that stays is an error: kept, it would make every
// Play offer the installation again.
VoidResult clear_download_folder(const fs::path& download_folder) {
  std::vector<fs::path> files;
  std::error_code ec;
  for (fs::directory_iterator it(download_folder, ec), end; !ec && it != end; it.increment(ec)) {
    // Files and links (never what a link leads to); a folder in it is not
    // the launcher's, and keeps the download folder.
    if (it->symlink_status(ec).type() != fs::file_type::directory) files.push_back(it->path());
  }
  if (ec && !platform::is_not_found(ec)) return std::unexpected(LauncherError::from_io(download_folder, ec));
  for (const fs::path& file : files) {
    if (auto removed = platform::remove_file(file); removed && !platform::is_not_found(removed))
      return std::unexpected(LauncherError::from_io(file, removed));
  }
  if (!fs::remove(download_folder, ec) && ec && !platform::is_not_found(ec))
    return std::unexpected(LauncherError::from_io(download_folder, ec));
  return {};
}

// The run up to the check for the client's executable, which the caller
// makes into the outcome.
Result<void> install(const InstallInputs& inputs, ProgressSink& progress, const InstallOptions& options) {
  // Held to the end of the run: no other launcher checks or writes the
  // folder meanwhile. A folder that does not exist yet is locked once made.
  auto lock = overlay::lock_game_folder(inputs.game_folder);
  if (!lock) return std::unexpected(std::move(lock.error()));

  auto client = api::ApiClient::create(inputs.api_base, options.client);
  if (!client) return std::unexpected(std::move(client.error()));
  // Cancel also ends a request that waits for the server.
  *client =
      client->with_cancel([&progress] { return progress.is_cancelled(); }).with_speed_limit(inputs.speed_limit);
  progress.set_status("Получение манифеста клиента…");
  auto overlay_manifest = api::fetch_manifest(*client, inputs.trusted_key);
  if (!overlay_manifest) return std::unexpected(std::move(overlay_manifest.error()));
  auto body = api::fetch_document(*client, inputs.manifest_link, inputs.trusted_key);
  if (!body) return std::unexpected(std::move(body.error()));
  auto manifest = parse_client_manifest(*body);
  if (!manifest) return std::unexpected(std::move(manifest.error()));
  if (auto valid = validate_client_manifest(*manifest); !valid) return valid;
  logging::info(target::kFullInstall, "full install of " + manifest->version + " (" +
                                          std::to_string(manifest->files.size()) + " files) into " +
                                          platform::path_text(inputs.game_folder));

  // The folder is made, and locked, before anything in it is looked at.
  std::error_code ec;
  fs::create_directories(inputs.game_folder, ec);
  if (ec) return std::unexpected(LauncherError::from_io(inputs.game_folder, ec));
  if (!*lock) {
    lock = overlay::lock_game_folder(inputs.game_folder);
    if (!lock) return std::unexpected(std::move(lock.error()));
  }

  std::unordered_set<std::string> overlay_paths;
  for (const auto& file : overlay_manifest->files) overlay_paths.insert(text::fold_case(file.path));
  HashCache cache = HashCache::load(hash_cache_path());
  auto needs = scan_client_files(*manifest, inputs.game_folder, overlay_paths, cache, progress);
  if (!needs) return std::unexpected(std::move(needs.error()));
  const Plan plan = plan_jobs(*manifest, std::move(*needs));

  if (auto space = overlay::check_free_space(options.free_space, inputs.game_folder,
                                             needed_space(*manifest, plan, inputs.download_threads));
      !space)
    return space;

  progress.begin(plan.download_bytes);
  progress.set_status("Загрузка клиента: 0/" + std::to_string(plan.jobs.size()) + " частей, " +
                      overlay::format_bytes(plan.download_bytes) + " к загрузке");

  // The download folder stands from here to the end of a complete run: a
  // game folder that holds it is an unfinished installation.
  fs::path download_folder = inputs.game_folder;
  platform::append_utf8(download_folder, kDownloadFolderName);
  fs::create_directories(download_folder, ec);
  if (ec) return std::unexpected(LauncherError::from_io(download_folder, ec));

  std::mutex cache_lock;
  const detail::BlobUsers blobs(*manifest, plan.jobs);
  WindowBudget windows;
  // The client's executable goes in place last, once every other file is:
  // a folder with it is one whose installation completed.
  std::optional<std::size_t> last_file = detail::client_exe_index(*manifest);
  if (last_file && !plan.needs[*last_file]) last_file.reset();
  const detail::JobContext context{*client, *manifest, plan.needs, inputs.game_folder, download_folder,
                                   cache,   cache_lock, blobs,     last_file,          windows};
  auto ran = run_jobs(context, plan.jobs, inputs.download_threads, progress, options);
  cache.save_at_end_of_task();
  if (!ran) std::rethrow_exception(ran.error());

  if (ran->first_error) return std::unexpected(std::move(*ran->first_error));
  if (progress.is_cancelled()) return std::unexpected(LauncherError::cancelled());
  if (ran->completed < plan.jobs.size())
    return std::unexpected(LauncherError::other("Установка клиента не завершена"));

  if (auto cleared = clear_download_folder(download_folder); !cleared) return cleared;
  if (auto installed = detail::install_last_file(context); !installed) return installed;

  overlay::SyncOptions sync;
  sync.free_space = options.free_space;
  sync.threads = inputs.download_threads;
  auto synced =
      overlay::sync_overlay(*client, overlay_manifest->files, inputs.game_folder, cache, false, progress, sync);
  if (!synced) return std::unexpected(std::move(synced.error()));
  return {};
}

}  // namespace

std::uint64_t needed_space(const QuarelManifest& manifest, const Plan& plan, std::uint64_t download_threads) {
  std::uint64_t largest = 0;
  for (const Job& job : plan.jobs) {
    if (job.kind == Job::Kind::Pack) {
      // Compressed or not, the pack's download lies beside its files until
      // they are all unpacked.
      const Pack& pack = manifest.download_packs[job.index];
      largest = std::max(largest, pack.zstd ? pack.zstd->size : pack.size);
    } else if (job.kind == Job::Kind::Compressed) {
      largest = std::max(largest, manifest.compressed_files[job.index].size);
    }
  }
  return saturating_add(plan.unpacked_bytes, saturating_mul(largest, std::max<std::uint64_t>(download_threads, 1)));
}

TaskOutcome run_full_install(const InstallInputs& inputs, ProgressSink& progress, const InstallOptions& options) {
  if (auto installed = install(inputs, progress, options); !installed) return outcome_from_error(installed.error());
  if (client_exe_exists(inputs.game_folder)) return outcome::Installed{};
  return outcome::Failed{std::string("Установка завершена, но ") + kGameExeName + " не появился в папке"};
}

}  // namespace velmora::fullinstall
