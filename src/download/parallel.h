// Jobs on several download threads: the pool that the full installation and
// the overlay repair share.
//
// run_parallel takes jobs 0, 1, 2, ... from the front of one queue on up to
// `threads` threads. A job gets up to `attempts` attempts; a failed attempt
// takes the bytes it added back off the progress, and one whose failure may
// pass waits (wait_before_retry) and runs again. The first failure for good
// that is no cancellation becomes the result: it sets an abort flag, which
// every other job sees through its ProgressSink as a cancellation at its
// next chunk or file, and later failures are only handed to on_failure.
// Before each job the thread checks for cancellation, so a cancelled task
// starts no new job.
//
// Threads: run_parallel blocks the calling thread until every job thread
// has finished (with one thread the jobs run on the caller's own). The
// callbacks run on the job threads, several at once: they must guard what
// they share. An exception escaping a job stops the others and is raised
// again on the calling thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>

#include "error/launcher_error.h"
#include "task/task.h"

namespace velmora::download {

inline constexpr std::size_t kMaxDownloadThreads = 16;

// How many threads run: the setting (0 counts as 1), at most 16 and at most
// the number of jobs, and at least one.
[[nodiscard]] std::size_t download_thread_count(std::uint64_t setting, std::size_t jobs);

// Pauses for `delay` before a retry; returns false as soon as cancellation
// is asked for (checked before every step of at most `step`), true
// otherwise.
bool wait_unless_cancelled(std::chrono::milliseconds delay, const ProgressSink& progress,
                           std::chrono::milliseconds step = std::chrono::milliseconds(25));

// Why an attempt failed, and whether another attempt may succeed.
struct AttemptFailure {
  LauncherError error;
  bool retryable = false;
};
using AttemptResult = std::expected<void, AttemptFailure>;

struct ParallelJobs {
  std::size_t count = 0;
  std::size_t threads = 1;  // as download_thread_count gives it
  int attempts = 3;
  // A job taken from the queue, before its first attempt; called one at a
  // time, in the order of the queue.
  std::function<void(std::size_t job)> on_start;
  // One attempt at a job; reports through `progress`, which also tells of
  // cancellation (the user's, or the abort flag).
  std::function<AttemptResult(std::size_t job, ProgressSink& progress)> attempt;
  // A failed attempt that will be tried again as retry `retry` (1, 2, ...).
  std::function<void(std::size_t job, const LauncherError& error, int retry)> on_retry;
  // The pause before retry `retry`; false (cancelled or aborted meanwhile)
  // ends the thread without a failure.
  std::function<bool(int retry, const ProgressSink& progress)> wait_before_retry;
  // A job's failure for good, cancellations left out. Called one at a time,
  // in the order they happen: the first is the run's result.
  std::function<void(std::size_t job, const LauncherError& error)> on_failure;
  // A job completed; `completed` counts the jobs completed so far.
  std::function<void(std::size_t job, std::size_t completed)> on_done;
};

struct ParallelOutcome {
  std::optional<LauncherError> first_error;
  std::size_t completed = 0;
};

// Runs the jobs; see the top of this file.
[[nodiscard]] ParallelOutcome run_parallel(const ParallelJobs& jobs, ProgressSink& progress);

}  // namespace velmora::download
