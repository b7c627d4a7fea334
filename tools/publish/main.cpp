// velmora-publish: publishes a client folder, its overlay and a launcher
// build as a tree of static files (see src/publish/tree.h). Progress goes to
// standard error, looked at four times a second; on success the last line on
// standard output tells what was written. `velmora-publish keygen --out
// FILE` writes a new signing key instead and prints its public key.
#include <chrono>
#include <condition_variable>
#include <iostream>
#include <mutex>
#include <span>
#include <stop_token>
#include <thread>

#include "options.h"
#include "overlay/overlay.h"
#include "platform/platform.h"
#include "publish/keys.h"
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

// keygen: a new private key written, its public key printed.
int keygen(std::span<const std::string> args) {
  auto options = publish_tool::parse_keygen_options(args);
  if (!options) {
    (options.error().exit_code == 0 ? std::cout : std::cerr) << options.error().text << std::flush;
    return options.error().exit_code;
  }
  auto public_key = publish::write_new_key(options->out);
  if (!public_key) {
    std::cerr << "velmora-publish: " << public_key.error() << "\n";
    return 1;
  }
  std::cerr << "velmora-publish: private key written to " << platform::path_text(options->out)
            << "; give the launcher its public key (below) as -DVELMORA_TRUSTED_KEY or \"trusted_key\"\n";
  std::cout << *public_key << "\n";
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (!args.empty() && args[0] == "keygen") return keygen(std::span(args).subspan(1));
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
