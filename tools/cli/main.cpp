// velmora-cli: runs the Play or Verify task body against a server without a
// window. Progress goes to standard error, at most four lines a second; the
// last line on standard output is the outcome in the form the launcher's log
// writes it. Exit status: 0 in sync, 1 any other outcome (or a failed game
// start), 2 bad command line. The first Ctrl-C cancels the task the way the
// window's cancel button does; a second one ends the program at once.
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <iostream>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "config/config.h"
#include "game/game.h"
#include "logging/logging.h"
#include "main/startup.h"
#include "options.h"
#include "overlay/overlay.h"
#include "platform/platform.h"
#include "task/task.h"
#include "taskbody/taskbody.h"

namespace {

namespace fs = std::filesystem;
using namespace velmora;

constexpr std::chrono::milliseconds kReportInterval{250};

std::string progress_line(const TaskProgress& progress, TaskKind kind) {
  std::string line = progress.label();
  if (line.empty()) line = default_caption(kind);
  if (const std::uint64_t total = progress.total(); total > 0)
    line += ": " + overlay::format_bytes(progress.done()) + " / " + overlay::format_bytes(total);
  return line;
}

// Prints the progress whenever it changed, at most once per interval. The
// pause between two looks ends early when the thread is told to stop, so
// the program does not wait out the interval at exit.
void report_progress(std::stop_token stop, const TaskProgress& progress, TaskKind kind) {
  std::mutex lock;
  std::condition_variable_any stopped;
  std::string last;
  while (!stop.stop_requested()) {
    std::string line = progress_line(progress, kind);
    if (line != last) {
      std::cerr << line + "\n" << std::flush;
      last = std::move(line);
    }
    std::unique_lock guard(lock);
    stopped.wait_for(guard, stop, kReportInterval, [] { return false; });
  }
}

TaskOutcome run_task(const cli::Options& options, TaskKind kind) {
  auto progress = std::make_shared<TaskProgress>();
  platform::on_interrupt([progress] {
    std::cerr << "velmora-cli: cancelling (press Ctrl-C again to quit at once)\n" << std::flush;
    progress->request_cancel();
  });

  TaskInputs inputs;
  inputs.api_base = options.api;
  inputs.game_folder = options.folder;
  // The same records the window writes for a task.
  logging::info(logging::target::kUi, task_started_record(kind));
  const auto started = std::chrono::steady_clock::now();
  TaskOutcome outcome;
  {
    std::jthread reporter(report_progress, std::cref(*progress), kind);
    outcome = run_task_body(kind, inputs, *progress);
  }
  logging::info(logging::target::kUi, task_finished_record(kind, std::chrono::steady_clock::now() - started, outcome));
  return outcome;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  auto options = cli::parse_options(args);
  if (!options) {
    std::cerr << "velmora-cli: " << options.error() << "\n" << cli::usage_text();
    return 2;
  }
  if (options->help) {
    std::cout << cli::usage_text();
    return 0;
  }
  if (options->data) {
    if (auto ec = platform::set_env("VELMORA_LAUNCHER_HOME", platform::path_text(*options->data))) {
      std::cerr << "velmora-cli: cannot set the data folder: " << platform::describe_error(ec) << "\n";
      return 1;
    }
  }
  startup::prepare_log();

  const TaskKind kind = options->command == cli::Command::Verify ? TaskKind::Verify : TaskKind::Play;
  const TaskOutcome outcome = run_task(*options, kind);

  int status = is_success(outcome) ? 0 : 1;
  const auto* synced = std::get_if<outcome::Synced>(&outcome);
  if (options->launch && synced && synced->launch) {
    if (auto started = start_game(options->folder); !started) {
      std::cerr << "velmora-cli: " << started.error().text() << "\n";
      status = 1;
    }
  }
  std::cout << debug_string(outcome) << "\n" << std::flush;
  logging::flush();
  return status;
}
