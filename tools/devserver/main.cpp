// velmora-devserver: serves the launcher API from a folder on a loop-back
// address. Exit codes: 0 after SIGTERM/SIGINT, 1 when serving fails, 2 for a
// bad command line (including a listen address outside the loop-back range).
#include <filesystem>
#include <iostream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "faults.h"
#include "options.h"
#include "server.h"
#include "system.h"

namespace {

int fail(int code, const std::string& message, bool with_usage = false) {
  std::cerr << "velmora-devserver: " << message << "\n";
  if (with_usage) std::cerr << velmora::devserver::usage_text();
  return code;
}

}  // namespace

int main(int argc, char** argv) {
  namespace dev = velmora::devserver;
  const std::vector<std::string> args(argv + 1, argv + argc);
  auto options = dev::parse_options(args);
  if (!options) return fail(2, options.error(), true);
  if (options->help) {
    std::cout << dev::usage_text();
    return 0;
  }
  std::error_code ec;
  if (!std::filesystem::is_directory(options->root, ec)) {
    return fail(2, "--root " + options->root.string() + " is not a folder");
  }
  std::vector<dev::Fault> faults;
  for (const auto& text : options->faults) {
    auto parsed = dev::parse_faults(text);
    if (!parsed) return fail(2, "--fault: " + parsed.error());
    faults.insert(faults.end(), parsed->begin(), parsed->end());
  }

  dev::block_stop_signals();
  auto server = dev::DevServer::create(*options, std::move(faults));
  if (!server) return fail(1, server.error());
  auto base = (*server)->bind();
  if (!base) return fail(1, base.error());

  std::cout << "ready " << *base << "\n" << std::flush;

  bool served = true;
  std::thread listener([&] {
    served = (*server)->serve();
    // The accept loop ended by itself: wake the main thread.
    if (!(*server)->stopping()) dev::raise_stop_signal();
  });
  dev::wait_for_stop_signal();
  (*server)->stop();
  listener.join();
  return served ? 0 : fail(1, "the server stopped unexpectedly");
}
