// A virtual X server of the test program's own, the x11-window helper that
// finds, clicks, reads and closes the launcher's window on it, and the
// launcher built next to the tests.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/process.h"

namespace velmora::fixtures {

#ifdef VELMORA_BUILD_DIR
inline const std::string kWindowTool = std::string(VELMORA_BUILD_DIR) + "/tests/x11-window";
inline const std::string kLauncher = std::string(VELMORA_BUILD_DIR) + "/velmora-launcher";
#endif
// The launcher window's title.
inline const std::string kTitle = "VELMORA — лаунчер";

// The launcher asks its configured server for the status at once; without
// settings that is the project's real server. These variables send every
// request to a closed loop-back port instead, through the proxy variables
// the HTTP client honours.
inline void send_requests_to_a_closed_port(std::map<std::string, std::optional<std::string>>& env) {
  for (const char* name : {"http_proxy", "https_proxy", "all_proxy", "HTTPS_PROXY", "ALL_PROXY"})
    env[name] = "http://127.0.0.3:9";
  env["no_proxy"] = env["NO_PROXY"] = std::nullopt;
}

// "-displayfd 1": the server takes the first display number whose socket it
// can bind (two servers starting at once cannot get the same one) and
// prints it once it accepts connections, so no number is guessed.
// "-noreset": by default an X server resets itself whenever its last client
// disconnects, and drops every connection that arrives during the reset. The
// readiness probe and each helper call are short-lived clients, so the
// launcher's own connection, made while one of them had just left, could be
// refused ("X11: Failed to open display :0").
class VirtualDisplay {
 public:
  // `screen`: the screen's size, "WIDTHxHEIGHT".
  explicit VirtualDisplay(const std::string& screen = "1280x800") {
    using namespace std::chrono_literals;
    Process::Options o;
    o.capture_stdout = true;
    server_ = std::make_unique<Process>(std::vector<std::string>{"Xvfb", "-displayfd", "1", "-noreset", "-screen", "0",
                                                                 screen + "x24", "-nolisten", "tcp"},
                                        o);
    auto n = server_->read_line(20s);
    if (!n) return;
    // A real client connection must succeed (the probe then finds no such
    // window: exit code 1).
    Process::Options probe;
    probe.env["DISPLAY"] = ":" + *n;
    if (eventually([&] { return run({kWindowTool, "find", "no such window"}, probe, 5s).code == 1; }, 20s))
      name_ = ":" + *n;
  }
  ~VirtualDisplay() {
    // A clean stop removes the display's lock file and socket for the next one.
    server_->terminate();
    if (!server_->wait(std::chrono::seconds(5))) server_->kill();
  }
  VirtualDisplay(const VirtualDisplay&) = delete;
  VirtualDisplay& operator=(const VirtualDisplay&) = delete;

  // ":N", empty when the server did not start.
  const std::string& name() const { return name_; }

  // Runs the x11-window helper on this display: `verb`, the window title,
  // then `args`.
  RunResult window_tool(const std::string& verb, const std::string& title,
                        const std::vector<std::string>& args = {}) const {
    Process::Options o;
    o.env["DISPLAY"] = name_;
    std::vector<std::string> argv{kWindowTool, verb, title};
    argv.insert(argv.end(), args.begin(), args.end());
    return run(argv, o, std::chrono::seconds(10));
  }

 private:
  std::unique_ptr<Process> server_;
  std::string name_;
};

}  // namespace velmora::fixtures
