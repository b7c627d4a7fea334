// velmora-cli: runs the Play, Verify or FullInstall task body against a
// server without a window. Progress goes to standard error (see report.h),
// looked at four times a second; the last line on standard output is the
// outcome in the form the launcher's log writes it. Exit status: 0 when the
// task succeeded, 1 any other outcome (or a failed game start), 2 bad
// command line. The first Ctrl-C cancels the task the way the window's
// cancel button does; a second one ends the program at once.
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

#include "api/requests.h"
#include "config/config.h"
#include "game/game.h"
#include "logging/logging.h"
#include "main/startup.h"
#include "options.h"
#include "overlay/overlay.h"
#include "platform/platform.h"
#include "report.h"
#include "selfupdate/selfupdate.h"
#include "task/task.h"
#include "taskbody/taskbody.h"

namespace {

namespace fs = std::filesystem;
using namespace velmora;

constexpr std::chrono::milliseconds kReportInterval{250};

// Prints the progress whenever it changed, at most once per interval. The
// pause between two looks ends early when the thread is told to stop, so
// the program does not wait out the interval at exit.
void report_progress(std::stop_token stop, const TaskProgress& progress, TaskKind kind) {
  std::mutex lock;
  std::condition_variable_any stopped;
  cli::ProgressReport report(platform::stderr_is_terminal());
  for (;;) {
    std::string caption = progress.label();
    if (caption.empty()) caption = default_caption(kind);
    const std::string text =
        report.update(caption, progress.done(), progress.total(), std::chrono::steady_clock::now());
    if (!text.empty()) std::cerr << text << std::flush;
    if (stop.stop_requested()) break;
    std::unique_lock guard(lock);
    stopped.wait_for(guard, stop, kReportInterval, [] { return false; });
  }
  std::cerr << report.finish() << std::flush;
}

// The key text of the data folder's settings (or the built-in one) as a
// key, or the outcome of a text that is none.
std::expected<api::TrustedKey, TaskOutcome> trusted_key(const Config& config) {
  auto key = api::trusted_key_from_text(trusted_key_text(config));
  if (!key) return std::unexpected(outcome_from_error(key.error()));
  return *key;
}

// The full-install manifest link the server's overlay manifest offers.
std::expected<std::string, TaskOutcome> offered_manifest(const std::string& api, const api::TrustedKey& trusted,
                                                         const ProgressSink& progress) {
  auto client = api::ApiClient::create(api);
  if (!client) return std::unexpected(outcome_from_error(client.error()));
  auto manifest =
      api::fetch_manifest(client->with_cancel([&progress] { return progress.is_cancelled(); }), trusted);
  if (!manifest) return std::unexpected(outcome_from_error(manifest.error()));
  if (!manifest->base_client || !manifest->base_client->manifest)
    return std::unexpected(outcome::Failed{"the server offers no client manifest; give one with --manifest"});
  return *manifest->base_client->manifest;
}

// self-update: the release the server announces, put in place of --exe
// (never the tool's own file).
TaskOutcome self_update(const cli::Options& options, const api::TrustedKey& trusted, ProgressSink& progress) {
  auto status = api::fetch_status(options.api);
  if (!status) return outcome_from_error(status.error());
  if (!status->launcher) return outcome::Failed{"the server announces no launcher release"};
  return selfupdate::update_executable(*status->launcher, options.api, platform::full_path(options.exe), progress,
                                       {.trusted_key = trusted});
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
  // What the command line leaves open comes from the data folder's settings.
  const Config config = Config::load();
  inputs.download_threads = clamp_download_threads(options.threads.value_or(config.download_threads));
  inputs.speed_limit = options.limit_rate.value_or(speed_limit_bytes(config.download_speed_limit));
  inputs.trusted_key = trusted_key_text(config);
  auto trusted = trusted_key(config);
  if (!trusted) return trusted.error();
  if (kind == TaskKind::FullInstall) {
    inputs.install_manifest_url = options.manifest;
    if (!inputs.install_manifest_url) {
      auto offered = offered_manifest(options.api, *trusted, *progress);
      if (!offered) return offered.error();
      inputs.install_manifest_url = *offered;
    }
  }
  // The same records the window writes for a task.
  logging::info(logging::target::kUi, task_started_record(kind));
  const auto started = std::chrono::steady_clock::now();
  TaskOutcome outcome;
  {
    std::jthread reporter(report_progress, std::cref(*progress), kind);
    outcome = kind == TaskKind::SelfUpdate ? self_update(options, *trusted, *progress)
                                           : run_task_body(kind, inputs, *progress);
  }
  logging::info(logging::target::kUi, task_finished_record(kind, std::chrono::steady_clock::now() - started, outcome));
  return outcome;
}

}  // namespace

int main(int argc, char** argv) {
  platform::use_large_heap_pages();
  const std::vector<std::string> args(argv + 1, argv + argc);
  auto options = cli::parse_options(args);
  if (!options) {
    (options.error().exit_code == 0 ? std::cout : std::cerr) << options.error().text << std::flush;
    return options.error().exit_code;
  }
  if (options->data) {
    if (auto ec = platform::set_env("VELMORA_LAUNCHER_HOME", platform::path_text(*options->data))) {
      std::cerr << "velmora-cli: cannot set the data folder: " << platform::describe_error(ec) << "\n";
      return 1;
    }
  }
  startup::prepare_log();

  TaskKind kind = TaskKind::Play;
  switch (options->command) {
    case cli::Command::Verify: kind = TaskKind::Verify; break;
    case cli::Command::Play: kind = TaskKind::Play; break;
    case cli::Command::Install: kind = TaskKind::FullInstall; break;
    case cli::Command::SelfUpdate: kind = TaskKind::SelfUpdate; break;
  }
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
