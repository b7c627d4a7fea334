// velmora-publish: publishes a client folder, its overlay and a launcher
// build as a tree of static files (see src/publish/tree.h). Progress goes to
// standard error, looked at four times a second; on success the last line on
// standard output tells what was written.
#include <chrono>
#include <condition_variable>
#include <iostream>
#include <mutex>
#include <stop_token>
#include <thread>

#include "options.h"
#include "overlay/overlay.h"
#include "platform/platform.h"
#include "publish/tree.h"
#include "report.h"
#include "task/task.h"

namespace {

using namespace velmora;

constexpr std::chrono::milliseconds kReportInterval{250};

void report_progress(std::stop_token stop, const TaskProgress& progress) {
  std::mutex lock;
  std::condition_variable_any stopped;
  cli::ProgressReport report(platform::stderr_is_terminal());
  for (;;) {
    const std::string text =
        report.update(progress.label(), progress.done(), progress.total(), std::chrono::steady_clock::now());
    if (!text.empty()) std::cerr << text << std::flush;
    if (stop.stop_requested()) break;
    std::unique_lock guard(lock);
    stopped.wait_for(guard, stop, kReportInterval, [] { return false; });
  }
  std::cerr << report.finish() << std::flush;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  auto options = publish_tool::parse_options(args);
  if (!options) {
    (options.error().exit_code == 0 ? std::cout : std::cerr) << options.error().text << std::flush;
    return options.error().exit_code;
  }
  TaskProgress progress;
  const auto started = std::chrono::steady_clock::now();
  publish::Expected<publish::PublishReport> done;
  {
    std::jthread reporter(report_progress, std::cref(progress));
    done = publish::publish_tree(*options, progress);
  }
  if (!done) {
    std::cerr << "velmora-publish: " << done.error() << "\n";
    return 1;
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  std::cout << "published " << done->files << " files: " << done->new_files << " new ("
            << overlay::format_bytes(done->new_bytes) << ") in " << static_cast<int>(seconds * 10) / 10.0 << " s";
  if (!done->client_manifest.empty()) std::cout << "; client manifest " << done->client_manifest;
  std::cout << "\n";
  return 0;
}
