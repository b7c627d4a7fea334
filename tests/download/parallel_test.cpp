// The download threads' pool on its own: jobs that wait for each other show
// that they run at once, that the first failure stops the others and wins,
// that retries take their bytes back, and that a cancellation starts no new
// job.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "download/parallel.h"

namespace velmora::download {
namespace {

using namespace std::chrono_literals;

class PoolProgress final : public ProgressSink {
 public:
  void set_status(std::string) override {}
  void begin(std::uint64_t) override { done_ = 0; }
  void add(std::uint64_t n) override { done_ += n; }
  void sub(std::uint64_t n) override {
    std::uint64_t cur = done_.load();
    while (!done_.compare_exchange_weak(cur, cur > n ? cur - n : 0)) {
    }
  }
  bool is_cancelled() const override { return cancel_; }
  void cancel() { cancel_ = true; }
  std::uint64_t done() const { return done_; }

 private:
  std::atomic<std::uint64_t> done_{0};
  std::atomic<bool> cancel_{false};
};

// Waits, without a time limit of its own, until `ready` holds or the job is
// told to stop; the test's own time-out ends a pool that never gets there.
template <class Ready>
AttemptResult wait_in_job(const ProgressSink& progress, Ready ready) {
  while (!ready()) {
    if (progress.is_cancelled()) return std::unexpected(AttemptFailure{LauncherError::cancelled()});
    std::this_thread::sleep_for(1ms);
  }
  return {};
}

TEST(DownloadPool, ThreadCountFollowsTheSettingTheJobsAndTheCap) {
  EXPECT_EQ(download_thread_count(8, 3), 3u);
  EXPECT_EQ(download_thread_count(40, 100), 16u);
  EXPECT_EQ(download_thread_count(0, 100), 1u);
  EXPECT_EQ(download_thread_count(4, 0), 1u);
}

TEST(DownloadPool, JobsRunAtOnceOnTheirThreads) {
  // Each job waits until all four have started: only four threads at once
  // get through.
  std::atomic<int> started{0};
  std::mutex lock;
  std::set<std::thread::id> threads;
  ParallelJobs jobs;
  jobs.count = 4;
  jobs.threads = 4;
  jobs.attempt = [&](std::size_t, ProgressSink& progress) {
    {
      std::lock_guard guard(lock);
      threads.insert(std::this_thread::get_id());
    }
    ++started;
    return wait_in_job(progress, [&] { return started.load() == 4; });
  };
  std::vector<std::size_t> done;
  jobs.on_done = [&](std::size_t job, std::size_t completed) {
    std::lock_guard guard(lock);
    done.push_back(job);
    EXPECT_EQ(completed, done.size());
  };
  PoolProgress progress;
  auto outcome = run_parallel(jobs, progress);
  EXPECT_FALSE(outcome.first_error);
  EXPECT_EQ(outcome.completed, 4u);
  EXPECT_EQ(threads.size(), 4u);
  EXPECT_EQ(done.size(), 4u);
}

TEST(DownloadPool, TheFirstFailureStopsTheOthersAndLaterOnesAreOnlyReported) {
  // Job 0 fails for good once jobs 1 and 2 run; they then see the abort as
  // a cancellation, and job 2 fails for good after that: the run's error is
  // job 0's, job 2's is only reported. Job 3 never starts.
  std::atomic<int> running{0};
  std::mutex lock;
  std::vector<std::string> failures;
  std::vector<std::size_t> starts;
  ParallelJobs jobs;
  jobs.count = 4;
  jobs.threads = 3;
  jobs.on_start = [&](std::size_t job) {
    std::lock_guard guard(lock);
    starts.push_back(job);
  };
  jobs.attempt = [&](std::size_t job, ProgressSink& progress) -> AttemptResult {
    if (job == 0) {
      while (running.load() < 2) std::this_thread::sleep_for(1ms);
      return std::unexpected(AttemptFailure{LauncherError::other("first"), false});
    }
    ++running;
    while (!progress.is_cancelled()) std::this_thread::sleep_for(1ms);
    if (job == 2) return std::unexpected(AttemptFailure{LauncherError::other("second"), false});
    return std::unexpected(AttemptFailure{LauncherError::cancelled()});
  };
  jobs.on_failure = [&](std::size_t job, const LauncherError& error) {
    failures.push_back(std::to_string(job) + ": " + error.text());
  };
  PoolProgress progress;
  auto outcome = run_parallel(jobs, progress);
  ASSERT_TRUE(outcome.first_error);
  EXPECT_EQ(outcome.first_error->text(), LauncherError::other("first").text());
  EXPECT_EQ(outcome.completed, 0u);
  EXPECT_EQ(failures, (std::vector<std::string>{"0: " + LauncherError::other("first").text(),
                                                "2: " + LauncherError::other("second").text()}));
  EXPECT_EQ(starts.size(), 3u) << "no job starts after the abort";
  EXPECT_FALSE(progress.is_cancelled()) << "the abort is the pool's own, not the user's cancel";
}

TEST(DownloadPool, RetriesTakeTheFailedAttemptsBytesBack) {
  ParallelJobs jobs;
  jobs.count = 2;
  jobs.threads = 2;
  jobs.attempts = 3;
  std::mutex lock;
  std::vector<std::string> retries;
  std::atomic<int> attempts_of_1{0};
  jobs.attempt = [&](std::size_t job, ProgressSink& progress) -> AttemptResult {
    progress.add(100);
    if (job == 1 && ++attempts_of_1 < 3)
      return std::unexpected(AttemptFailure{LauncherError::network("gone"), true});
    return {};
  };
  jobs.on_retry = [&](std::size_t job, const LauncherError&, int retry) {
    std::lock_guard guard(lock);
    retries.push_back(std::to_string(job) + "/" + std::to_string(retry));
  };
  std::vector<int> waits;
  jobs.wait_before_retry = [&](int retry, const ProgressSink&) {
    std::lock_guard guard(lock);
    waits.push_back(retry);
    return true;
  };
  PoolProgress progress;
  auto outcome = run_parallel(jobs, progress);
  EXPECT_FALSE(outcome.first_error);
  EXPECT_EQ(outcome.completed, 2u);
  EXPECT_EQ(progress.done(), 200u) << "each job counted once";
  EXPECT_EQ(retries, (std::vector<std::string>{"1/1", "1/2"}));
  EXPECT_EQ(waits, (std::vector<int>{1, 2}));

  // A third failure is the last.
  attempts_of_1 = -10;
  retries.clear();
  PoolProgress again;
  outcome = run_parallel(jobs, again);
  ASSERT_TRUE(outcome.first_error);
  EXPECT_TRUE(outcome.first_error->is(LauncherError::Kind::Network));
  EXPECT_EQ(outcome.completed, 1u);
  EXPECT_EQ(again.done(), 100u);
  EXPECT_EQ(retries.size(), 2u);
}

TEST(DownloadPool, ACancellationStartsNoNewJobAndIsNoFailure) {
  PoolProgress progress;
  std::atomic<int> started{0};
  ParallelJobs jobs;
  jobs.count = 10;
  jobs.threads = 2;
  jobs.attempt = [&](std::size_t, ProgressSink& job_progress) -> AttemptResult {
    if (++started == 2) progress.cancel();
    return wait_in_job(job_progress, [] { return false; });
  };
  bool failed = false;
  jobs.on_failure = [&](std::size_t, const LauncherError&) { failed = true; };
  auto outcome = run_parallel(jobs, progress);
  EXPECT_FALSE(outcome.first_error);
  EXPECT_FALSE(failed);
  EXPECT_EQ(outcome.completed, 0u);
  EXPECT_LE(started.load(), 2);
}

TEST(DownloadPool, AnExceptionInAJobStopsTheOthersAndReachesTheCaller) {
  ParallelJobs jobs;
  jobs.count = 3;
  jobs.threads = 3;
  jobs.attempt = [&](std::size_t job, ProgressSink& progress) -> AttemptResult {
    if (job == 1) throw std::runtime_error("broken");
    return wait_in_job(progress, [] { return false; });
  };
  PoolProgress progress;
  EXPECT_THROW((void)run_parallel(jobs, progress), std::runtime_error);
}

}  // namespace
}  // namespace velmora::download
