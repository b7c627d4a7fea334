// The download threads' pool: one queue, the first error, an abort flag.
#include "download/parallel.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <limits>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "logging/logging.h"
#include "platform/platform.h"

namespace velmora::download {

namespace {

// What a job reports through: the task's progress, with the abort flag
// counting as a cancellation, so one failed job stops all others.
class AbortableProgress final : public ProgressSink {
 public:
  AbortableProgress(ProgressSink& task, const std::atomic<bool>& abort) : task_(task), abort_(abort) {}
  void set_status(std::string text) override { task_.set_status(std::move(text)); }
  void begin(std::uint64_t total) override { task_.begin(total); }
  void add(std::uint64_t n) override { task_.add(n); }
  void sub(std::uint64_t n) override { task_.sub(n); }
  void extend(std::uint64_t n) override { task_.extend(n); }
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
    counted_ = n > std::numeric_limits<std::uint64_t>::max() - counted_ ? std::numeric_limits<std::uint64_t>::max()
                                                                         : counted_ + n;
    inner_.add(n);
  }
  void sub(std::uint64_t n) override {
    counted_ -= std::min(n, counted_);
    inner_.sub(n);
  }
  void extend(std::uint64_t n) override { inner_.extend(n); }
  bool is_cancelled() const override { return inner_.is_cancelled(); }
  void take_back() {
    if (counted_ > 0) inner_.sub(counted_);
    counted_ = 0;
  }

 private:
  ProgressSink& inner_;
  std::uint64_t counted_ = 0;
};

// The state the threads share during one run.
class Pool {
 public:
  Pool(const ParallelJobs& jobs, ProgressSink& task) : jobs_(jobs), progress_(task, abort_) {}

  void run_threads(std::size_t count) {
    if (count <= 1) {
      thread_main();
    } else {
      std::vector<std::jthread> threads;
      threads.reserve(count);
      for (std::size_t i = 0; i < count; ++i) {
        try {
          threads.emplace_back([this] {
            platform::set_current_thread_name("download");
            thread_main();
          });
        } catch (const std::system_error& e) {
          logging::warn(logging::target::kDownload, std::string("cannot start a download thread: ") + e.what());
          break;
        }
      }
      if (threads.empty()) thread_main();
      // The threads are joined here, before the shared state goes away.
    }
    if (panic_) std::rethrow_exception(panic_);
  }

  ParallelOutcome outcome() {
    return ParallelOutcome{std::move(first_error_), completed_.load()};
  }

 private:
  // The job at the queue's front, announced before the next one is taken,
  // so that on_start sees the jobs in order.
  std::optional<std::size_t> take() {
    std::lock_guard guard(queue_lock_);
    if (next_ >= jobs_.count) return std::nullopt;
    if (jobs_.on_start) jobs_.on_start(next_);
    return next_++;
  }

  // Handed on under the lock, so the first failure reported is the one the
  // run returns.
  void fail(std::size_t job, LauncherError error) {
    {
      std::lock_guard guard(error_lock_);
      if (jobs_.on_failure) jobs_.on_failure(job, error);
      if (!first_error_) first_error_ = std::move(error);
    }
    abort_.store(true);
  }

  // Runs a job, trying again after transient failures. False when the
  // thread must finish.
  bool run(std::size_t job) {
    for (int attempt = 1;; ++attempt) {
      AttemptProgress attempt_progress(progress_);
      auto done = jobs_.attempt(job, attempt_progress);
      if (done) return true;
      attempt_progress.take_back();
      LauncherError error = std::move(done.error().error);
      if (error.is(LauncherError::Kind::Cancelled)) return false;
      if (attempt >= jobs_.attempts || !done.error().retryable) {
        fail(job, std::move(error));
        return false;
      }
      if (jobs_.on_retry) jobs_.on_retry(job, error, attempt);
      // False as soon as the user cancels or another job aborts the run.
      if (jobs_.wait_before_retry && !jobs_.wait_before_retry(attempt, progress_)) return false;
    }
  }

  void loop() {
    for (;;) {
      if (progress_.is_cancelled()) return;
      auto job = take();
      if (!job) return;
      if (!run(*job)) return;
      const std::size_t completed = completed_.fetch_add(1) + 1;
      if (jobs_.on_done) jobs_.on_done(*job, completed);
    }
  }

  // A thread's whole life: an internal error stops the others and is
  // raised again on the calling thread.
  void thread_main() {
    try {
      loop();
    } catch (...) {
      abort_.store(true);
      std::lock_guard guard(panic_lock_);
      if (!panic_) panic_ = std::current_exception();
    }
  }

  const ParallelJobs& jobs_;
  std::atomic<bool> abort_{false};
  AbortableProgress progress_;
  std::mutex queue_lock_;
  std::size_t next_ = 0;  // the queue's front
  std::mutex error_lock_;
  std::optional<LauncherError> first_error_;
  std::atomic<std::size_t> completed_{0};
  std::mutex panic_lock_;
  std::exception_ptr panic_;
};

}  // namespace

std::size_t download_thread_count(std::uint64_t setting, std::size_t jobs) {
  const std::uint64_t wanted = std::max<std::uint64_t>(setting, 1);
  const std::uint64_t capped = std::min<std::uint64_t>({wanted, kMaxDownloadThreads, jobs});
  return static_cast<std::size_t>(std::max<std::uint64_t>(capped, 1));
}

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

ParallelOutcome run_parallel(const ParallelJobs& jobs, ProgressSink& progress) {
  Pool pool(jobs, progress);
  pool.run_threads(jobs.threads);
  return pool.outcome();
}

}  // namespace velmora::download
