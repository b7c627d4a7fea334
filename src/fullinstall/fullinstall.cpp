// The FullInstall task body: manifest, scan, plan, parallel downloads,
// overlay check.
#include "fullinstall/fullinstall.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <limits>
#include <mutex>
#include <system_error>
#include <thread>
#include <unordered_set>
#include <vector>

#include "api/requests.h"
#include "download/download.h"
#include "fullinstall/jobs.h"
#include "game/game.h"
#include "hashing/hashing.h"
#include "logging/logging.h"
#include "overlay/overlay.h"
#include "platform/platform.h"
#include "text/text.h"

namespace velmora::fullinstall {

namespace {

namespace target = logging::target;

constexpr std::uint64_t kMiB = 1'048'576;

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return b > std::numeric_limits<std::uint64_t>::max() - a ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) {
  if (a != 0 && b > std::numeric_limits<std::uint64_t>::max() / a) return std::numeric_limits<std::uint64_t>::max();
  return a * b;
}

// What a job reports through: the task's progress, with the abort flag
// counting as a cancellation, so one failed job stops all others.
class AbortableProgress final : public ProgressSink {
 public:
  AbortableProgress(ProgressSink& task, const std::atomic<bool>& abort) : task_(task), abort_(abort) {}
  void set_status(std::string text) override { task_.set_status(std::move(text)); }
  void begin(std::uint64_t total) override { task_.begin(total); }
  void add(std::uint64_t n) override { task_.add(n); }
  void sub(std::uint64_t n) override { task_.sub(n); }
  bool is_cancelled() const override { return task_.is_cancelled() || abort_.load(std::memory_order_relaxed); }

 private:
  ProgressSink& task_;
  const std::atomic<bool>& abort_;
};

// One attempt of one job: passes everything on and remembers how many bytes
// it still has on the counter, so that a failed attempt takes them back and
// its retry counts its download only once.
class AttemptProgress final : public ProgressSink {
 public:
  explicit AttemptProgress(ProgressSink& inner) : inner_(inner) {}
  void set_status(std::string text) override { inner_.set_status(std::move(text)); }
  void begin(std::uint64_t total) override { inner_.begin(total); }
  void add(std::uint64_t n) override {
    counted_ = saturating_add(counted_, n);
    inner_.add(n);
  }
  void sub(std::uint64_t n) override {
    counted_ -= std::min(n, counted_);
    inner_.sub(n);
  }
  bool is_cancelled() const override { return inner_.is_cancelled(); }
  void take_back() {
    if (counted_ > 0) inner_.sub(counted_);
    counted_ = 0;
  }

 private:
  ProgressSink& inner_;
  std::uint64_t counted_ = 0;
};

// The state the download threads share during one run.
struct Workers {
  const detail::JobContext& context;
  const std::vector<Job>& jobs;
  ProgressSink& task_progress;
  const InstallOptions& options;

  std::mutex queue_lock;
  std::size_t next_job = 0;  // the queue's front
  std::mutex error_lock;
  std::optional<LauncherError> first_error;
  std::atomic<bool> abort{false};
  std::atomic<std::size_t> completed{0};
  std::mutex panic_lock;
  std::exception_ptr panic;
  AbortableProgress progress{task_progress, abort};

  std::optional<Job> take() {
    std::lock_guard guard(queue_lock);
    if (next_job >= jobs.size()) return std::nullopt;
    return jobs[next_job++];
  }


  // Logged under the lock, so the first failure in the log is the one
  // the task reports.
  void fail(const Job& job, LauncherError error) {
    {
      std::lock_guard guard(error_lock);
      logging::error(target::kFullInstall, "full install job " + job_name(job) + " failed: " + error.text());
      if (!first_error) first_error = std::move(error);
    }
    abort.store(true);
  }

  // Runs a job, trying again after transient failures. False when the
  // thread must finish.
  bool run(const Job& job) {
    for (int attempt = 1;; ++attempt) {
      AttemptProgress attempt_progress(progress);
      auto done = detail::run_job(context, job, attempt_progress);
      if (done) return true;
      attempt_progress.take_back();
      LauncherError error = std::move(done.error());
      if (error.is(LauncherError::Kind::Cancelled)) return false;
      if (attempt >= kJobAttempts || !download::is_retryable(error)) {
        fail(job, std::move(error));
        return false;
      }
      logging::warn(target::kFullInstall,
                    "job " + job_name(job) + ": " + error.text() + "; retry " + std::to_string(attempt));
      // False as soon as the user cancels or another job aborts the run.
      if (!overlay::wait_unless_cancelled(attempt * options.retry_unit, progress, kRetryStep)) return false;
    }
  }

  void loop() {
    for (;;) {
      if (progress.is_cancelled()) return;
      auto job = take();
      if (!job) return;
      if (!run(*job)) return;
      const std::size_t done = completed.fetch_add(1) + 1;
      task_progress.set_status("Загрузка клиента: " + std::to_string(done) + "/" + std::to_string(jobs.size()) +
                               " частей");
    }
  }

  // A thread's whole life: an internal error stops the others and is
  // raised again on the task's thread, whose boundary reports it.
  void thread_main() {
    try {
      loop();
    } catch (...) {
      abort.store(true);
      std::lock_guard guard(panic_lock);
      if (!panic) panic = std::current_exception();
    }
  }

  void run_threads(std::size_t count) {
    std::vector<std::jthread> threads;
    threads.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
      try {
        threads.emplace_back([this] {
          platform::set_current_thread_name("download");
          thread_main();
        });
      } catch (const std::system_error& e) {
        logging::warn(target::kFullInstall, std::string("cannot start a download thread: ") + e.what());
        break;
      }
    }
    if (threads.empty()) thread_main();
    // The threads are joined here, before the shared state goes away.
  }
};

Result<std::string> fetch_text(const api::ApiClient& client, std::string_view link) {
  auto address = client.url(link);
  if (!address) return std::unexpected(std::move(address.error()));
  auto sent = client.get(*address).send();
  if (!sent) return std::unexpected(api::from_transport(sent.error()));
  auto reply = api::check_reply(std::move(*sent));
  if (!reply) return std::unexpected(std::move(reply.error()));
  auto body = reply->read_all();
  if (!body) return std::unexpected(api::from_transport(body.error()));
  return std::move(*body);
}

VoidResult check_disk_space(const QuarelManifest& manifest, const Plan& plan, const InstallInputs& inputs,
                            const InstallOptions& options) {
  const std::uint64_t need = needed_space(manifest, plan, inputs.download_threads);
  const auto free = options.free_space ? options.free_space(inputs.game_folder) : std::nullopt;
  if (!free || *free >= need) return {};
  return std::unexpected(LauncherError(err::DiskSpace{need / kMiB + 1, *free / kMiB}));
}

// Steps 1 to 6 and the download phase; the outcome comes from the caller.
Result<void> install(const InstallInputs& inputs, ProgressSink& progress, const InstallOptions& options) {
  auto client = api::ApiClient::create(inputs.api_base, options.client);
  if (!client) return std::unexpected(std::move(client.error()));
  progress.set_status("Получение манифеста клиента…");
  auto overlay_manifest = api::fetch_manifest(*client);
  if (!overlay_manifest) return std::unexpected(std::move(overlay_manifest.error()));
  auto body = fetch_text(*client, inputs.manifest_link);
  if (!body) return std::unexpected(std::move(body.error()));
  auto manifest = parse_client_manifest(*body);
  if (!manifest) return std::unexpected(std::move(manifest.error()));
  if (auto valid = validate_client_manifest(*manifest); !valid) return valid;
  logging::info(target::kFullInstall, "full install of " + manifest->version + " (" +
                                          std::to_string(manifest->files.size()) + " files) into " +
                                          platform::path_text(inputs.game_folder));

  std::unordered_set<std::string> overlay_paths;
  for (const auto& file : overlay_manifest->files) overlay_paths.insert(text::fold_case(file.path));
  HashCache cache = HashCache::load(hash_cache_path());
  auto needs = scan_client_files(*manifest, inputs.game_folder, overlay_paths, cache, progress);
  if (!needs) return std::unexpected(std::move(needs.error()));
  const Plan plan = plan_jobs(*manifest, std::move(*needs));

  std::error_code ec;
  fs::create_directories(inputs.game_folder, ec);
  if (ec) return std::unexpected(LauncherError::from_io(inputs.game_folder, ec));
  if (auto space = check_disk_space(*manifest, plan, inputs, options); !space) return space;

  progress.begin(plan.download_bytes);
  progress.set_status("Загрузка клиента: 0/" + std::to_string(plan.jobs.size()) + " частей, " +
                      overlay::format_bytes(plan.download_bytes) + " к загрузке");

  fs::path download_folder = inputs.game_folder;
  platform::append_utf8(download_folder, kDownloadFolderName);
  std::mutex cache_lock;
  const detail::BlobUsers blobs(*manifest, plan.jobs);
  const detail::JobContext context{*client,         *manifest, plan.needs, inputs.game_folder, download_folder,
                                   cache,           cache_lock, blobs};
  Workers workers{context, plan.jobs, progress, options};
  workers.run_threads(download_thread_count(inputs.download_threads, plan.jobs.size()));
  cache.save_at_end_of_task();
  if (workers.panic) std::rethrow_exception(workers.panic);

  if (workers.first_error) return std::unexpected(std::move(*workers.first_error));
  if (progress.is_cancelled()) return std::unexpected(LauncherError::cancelled());
  if (workers.completed.load() < plan.jobs.size())
    return std::unexpected(LauncherError::other("Установка клиента не завершена"));

  // Only an empty folder goes; one that still holds files stays.
  fs::remove(download_folder, ec);

  auto synced = overlay::sync_overlay(*client, overlay_manifest->files, inputs.game_folder, cache, false, progress);
  if (!synced) return std::unexpected(std::move(synced.error()));
  return {};
}

}  // namespace

std::optional<std::uint64_t> free_space(const fs::path& path) {
  fs::path probe = platform::full_path(path);
  for (;;) {
    if (platform::metadata(probe)) {
      auto free = platform::free_space(probe);
      if (!free) return std::nullopt;
      return *free;
    }
    fs::path parent = probe.parent_path();
    if (parent.empty() || parent == probe) return std::nullopt;
    probe = std::move(parent);
  }
}

std::size_t download_thread_count(std::uint64_t setting, std::size_t jobs) {
  const std::uint64_t wanted = std::max<std::uint64_t>(setting, 1);
  const std::uint64_t capped = std::min<std::uint64_t>({wanted, kMaxDownloadThreads, jobs});
  return static_cast<std::size_t>(std::max<std::uint64_t>(capped, 1));
}

std::uint64_t needed_space(const QuarelManifest& manifest, const Plan& plan, std::uint64_t download_threads) {
  std::uint64_t largest = 0;
  for (const Job& job : plan.jobs) {
    if (job.kind == Job::Kind::Pack) {
      const Pack& pack = manifest.download_packs[job.index];
      if (pack.zstd) largest = std::max(largest, pack.zstd->size);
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
