#include "ui/worker/worker.h"

#include <cmath>
#include <cstdio>
#include <system_error>
#include <thread>

#include "logging/logging.h"
#include "platform/platform.h"

namespace velmora::ui {

namespace {

WorkerMessage run_guarded(const std::string& name, const std::function<WorkerMessage()>& job) {
  try {
    return job();
  } catch (const logging::InternalError&) {
    // Already reported where it was raised.
  } catch (const std::exception& e) {
    logging::report_panic({std::source_location::current(), e.what()});
  } catch (...) {
    logging::report_panic({std::source_location::current(), "unknown exception"});
  }
  logging::error(logging::target::kWorker, "worker " + name + " panicked");
  return message::TaskFinished{outcome::Failed{kInternalErrorText}};
}

bool has_precondition(TaskKind kind, const TaskInputs& in) {
  switch (kind) {
    case TaskKind::Play:
    case TaskKind::Verify: return in.game_folder.has_value();
    case TaskKind::FullInstall: return in.game_folder.has_value() && in.install_manifest_url.has_value();
    case TaskKind::SelfUpdate: return in.pending_update.has_value();
  }
  return false;
}

}  // namespace

bool spawn_worker(const std::string& name, std::function<WorkerMessage()> job, const WorkerSender& sender,
                  const RedrawRequest& redraw) {
  try {
    std::thread([name, job = std::move(job), sender, redraw] {
      platform::set_current_thread_name(name);
      (void)sender.send(run_guarded(name, job));
      if (redraw) redraw();
    }).detach();
    return true;
  } catch (const std::system_error& e) {
    logging::error(logging::target::kWorker, std::string("cannot spawn worker: ") + e.what());
    return false;
  }
}

StartTaskResult start_task(TaskKind kind, const TaskInputs& inputs, std::optional<RunningTask>& running,
                           const TaskBody& body, const WorkerSender& sender, const RedrawRequest& redraw) {
  if (running) return StartTaskResult::AlreadyRunning;
  auto progress = std::make_shared<TaskProgress>();
  if (!has_precondition(kind, inputs)) {
    return kind == TaskKind::Play || kind == TaskKind::Verify ? StartTaskResult::NeedsFolder
                                                               : StartTaskResult::NotPossible;
  }
  logging::info(logging::target::kUi, task_started_record(kind));
  running = RunningTask{std::chrono::steady_clock::now(), progress, kind};
  bool spawned = spawn_worker(
      "task",
      [kind, inputs, progress, body]() -> WorkerMessage { return message::TaskFinished{body(kind, inputs, *progress)}; },
      sender, redraw);
  if (!spawned) {
    // No message will ever come for it: do not leave the window waiting.
    running.reset();
    return StartTaskResult::SpawnFailed;
  }
  return StartTaskResult::Started;
}

void request_cancel(const std::optional<RunningTask>& running) {
  if (running) running->progress->request_cancel();
}

std::string task_finished_record(const RunningTask& task, const TaskOutcome& outcome,
                                 std::chrono::steady_clock::time_point now) {
  return velmora::task_finished_record(task.kind, now - task.started, outcome);
}

WorkerMessage pick_folder_job(const std::optional<std::filesystem::path>& start) {
  std::optional<std::filesystem::path> from;
  if (start && !start->empty()) from = start;
  return message::FolderChosen{platform::pick_folder(kFolderPickerTitle, from)};
}

}  // namespace velmora::ui
