// What task bodies report through: progress, cancellation and the outcome.
//
// A task (Play, Verify, FullInstall, SelfUpdate) runs on its own thread and
// shares one TaskProgress with the window. The body sees it only through
// ProgressSink; the window reads the same object to draw the progress bar and
// sets the cancel flag. Every member is safe to use from any thread.
#pragma once

#include <chrono>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <variant>

#include "error/launcher_error.h"

namespace velmora {

enum class TaskKind : std::uint8_t { Play = 0, Verify = 1, FullInstall = 2, SelfUpdate = 3 };

// "Play", "Verify", "FullInstall", "SelfUpdate".
const char* task_kind_name(TaskKind kind);
// The caption shown while the task has set none ("Подготовка к запуску", ...).
const char* default_caption(TaskKind kind);

// How task bodies report progress and learn of cancellation.
class ProgressSink {
 public:
  virtual ~ProgressSink() = default;
  virtual void set_status(std::string text) = 0;
  virtual void begin(std::uint64_t total) = 0;
  virtual void add(std::uint64_t n) = 0;
  // Takes n back, never below zero.
  virtual void sub(std::uint64_t n) = 0;
  // Adds n to the total begun: the phase has more to do than it planned
  // (a repair that falls back from a patch to the whole file). Ignored by
  // sinks that show no total.
  virtual void extend(std::uint64_t /*n*/) {}
  virtual bool is_cancelled() const = 0;
  // The Cancelled error once cancellation was asked for.
  VoidResult check_cancelled() const {
    if (is_cancelled()) return std::unexpected(LauncherError::cancelled());
    return {};
  }
};

// The progress a task shares with the window.
class TaskProgress final : public ProgressSink {
 public:
  void set_status(std::string text) override;
  void begin(std::uint64_t total) override;
  void add(std::uint64_t n) override;
  void sub(std::uint64_t n) override;
  void extend(std::uint64_t n) override { total_.fetch_add(n, std::memory_order_relaxed); }
  bool is_cancelled() const override { return cancel_.load(std::memory_order_relaxed); }

  void request_cancel() { cancel_.store(true, std::memory_order_relaxed); }
  std::string label() const;
  std::uint64_t done() const { return done_.load(std::memory_order_relaxed); }
  std::uint64_t total() const { return total_.load(std::memory_order_relaxed); }

 private:
  mutable std::mutex label_lock_;
  std::string label_;
  std::atomic<std::uint64_t> done_{0};
  std::atomic<std::uint64_t> total_{0};
  std::atomic<bool> cancel_{false};
};

// Counts of one file check.
struct SyncReport {
  std::uint64_t checked = 0;
  std::uint64_t downloaded = 0;
  std::uint64_t bytes = 0;
  friend bool operator==(const SyncReport&, const SyncReport&) = default;
};

namespace outcome {
struct Synced { SyncReport report; bool launch = false; };
struct Offline { std::string error; };
struct NeedFullInstall { std::string manifest_url; std::string note; };
struct Installed {};
struct UpdateStaged { std::string version; };
struct Failed { std::string error; };
struct Cancelled {};
}  // namespace outcome

// The single result of a task.
using TaskOutcome = std::variant<outcome::Synced, outcome::Offline, outcome::NeedFullInstall, outcome::Installed,
                                 outcome::UpdateStaged, outcome::Failed, outcome::Cancelled>;

// The outcome as the log writes it:
// Synced { report: SyncReport { checked: 12, downloaded: 1, bytes: 4096 }, launch: true }
std::string debug_string(const TaskOutcome& outcome);
std::string debug_string(const SyncReport& report);

// "task {kind} started".
std::string task_started_record(TaskKind kind);
// "task {kind} finished in {seconds} s: {outcome}" with one decimal.
std::string task_finished_record(TaskKind kind, std::chrono::duration<double> elapsed, const TaskOutcome& outcome);

// Cancelled for the Cancelled error; otherwise logs "task failed: {error}"
// (the error's log_text) and gives Failed with the error's user text.
TaskOutcome outcome_from_error(const LauncherError& error);

// True for the outcomes that count as success (Synced, Installed,
// UpdateStaged).
bool is_success(const TaskOutcome& outcome);

}  // namespace velmora
