// Background work of the window: every slow operation runs on a thread of
// its own that ends by sending exactly one WorkerMessage to the main thread.
//
// Requests ("status", "news", "register", "folder") may run side by side; at
// most one task (Play, Verify, FullInstall, SelfUpdate) runs at a time and
// shares a TaskProgress with the window. Threads are detached: nothing here
// ever waits for one. spawn_worker may be called from any thread; start_task
// and request_cancel are for the main thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "api/records.h"
#include "task/task.h"
#include "taskbody/taskbody.h"
#include "ui/worker/channel.h"

namespace velmora::ui {

namespace message {
struct StatusLoaded {
  std::expected<api::Status, std::string> result;
  std::uint64_t generation = 0;
  // A failure as the log writes it, when that says more than the text
  // (the reason of a failed TLS handshake, say).
  std::string log_text;
};
struct NewsLoaded {
  std::expected<std::vector<api::NewsItem>, std::string> result;
  std::uint64_t generation = 0;
};
struct TaskFinished {
  TaskOutcome outcome;
};
struct FolderChosen {
  std::optional<std::filesystem::path> folder;
};
struct RegisterFinished {
  std::expected<std::string, std::string> result;  // the account's nickname, or the text for the user
};
}  // namespace message

using WorkerMessage = std::variant<message::StatusLoaded, message::NewsLoaded, message::TaskFinished,
                                   message::FolderChosen, message::RegisterFinished>;
using WorkerSender = Sender<WorkerMessage>;
using WorkerReceiver = Receiver<WorkerMessage>;

// Asks the window for a frame; safe from any thread.
using RedrawRequest = std::function<void()>;

// The text of the outcome a worker reports when its job failed internally.
inline constexpr const char* kInternalErrorText = "Внутренняя ошибка лаунчера (подробности в launcher.log)";

// Starts a detached thread named `name` that runs `job`, sends what it
// returns (or, when the job fails internally, logs "worker {name} panicked"
// and sends TaskFinished with Failed kInternalErrorText) and then asks for a
// redraw. False, after the "cannot spawn worker: {error}" record, when the
// thread cannot be created; then no message will come.
bool spawn_worker(const std::string& name, std::function<WorkerMessage()> job, const WorkerSender& sender,
                  const RedrawRequest& redraw);

// The task in progress, as the window keeps it.
struct RunningTask {
  std::chrono::steady_clock::time_point started;
  std::shared_ptr<TaskProgress> progress;
  TaskKind kind = TaskKind::Play;
};

// Runs the body of a task kind on the task thread.
using TaskBody = std::function<TaskOutcome(TaskKind, const TaskInputs&, ProgressSink&)>;

enum class StartTaskResult {
  Started,
  AlreadyRunning,  // a task runs: nothing happened
  NeedsFolder,     // Play or Verify without a game folder: the caller opens the folder prompt
  NotPossible,     // FullInstall without an install offer, SelfUpdate without a pending update
  SpawnFailed,     // the thread could not be created (logged)
};

// Checks the kind's precondition, logs "task {kind} started", records
// `running` with a fresh progress and starts the "task" thread, which sends
// TaskFinished with the body's outcome. The caller closes its open dialog
// when the result is Started.
StartTaskResult start_task(TaskKind kind, const TaskInputs& inputs, std::optional<RunningTask>& running,
                           const TaskBody& body, const WorkerSender& sender, const RedrawRequest& redraw);

// Asks the running task, if any, to stop.
void request_cancel(const std::optional<RunningTask>& running);

// The task's "task {kind} finished in {seconds} s: {outcome}" record, timed
// from its start to `now`.
std::string task_finished_record(const RunningTask& task, const TaskOutcome& outcome,
                                 std::chrono::steady_clock::time_point now);

// The folder picker's title.
inline constexpr const char* kFolderPickerTitle = "Выберите папку с игрой (где Drovnika.exe)";

// The job of the "folder" worker: the system's folder dialog, starting in
// `start` when it is given and not empty.
WorkerMessage pick_folder_job(const std::optional<std::filesystem::path>& start);

}  // namespace velmora::ui
