// Child processes for tests that drive the real binaries: start with extra
// environment variables, read what they print, wait with a time limit, stop.
#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace velmora::fixtures {

class Process {
 public:
  struct Options {
    // Variables to set (value) or remove (nullopt) in the child's environment.
    std::map<std::string, std::optional<std::string>> env;
    std::string work_dir;
    bool capture_stdout = false;
    bool capture_stderr = false;
  };

  // Starts argv[0] (looked up in PATH when it has no slash) with a clean
  // signal state, whatever the test runner set. Throws when it cannot start.
  // On Windows argv[0] is a path or a name the system finds, arguments are
  // quoted as platform::windows_command_line does, and all text is UTF-8.
  Process(const std::vector<std::string>& argv, const Options& options);
  ~Process();  // kills the child if it still runs
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  // The process id.
  int pid() const { return pid_; }
  // Reads one line of standard output (without the line feed); none at end
  // of output or when `timeout` passes first.
  std::optional<std::string> read_line(std::chrono::milliseconds timeout);
  // Everything the child printed on standard error so far (non-blocking).
  std::string drain_stderr();
  // Reads both captured streams to their end or until `timeout` passes;
  // false at the time limit.
  bool read_to_end(std::string& out, std::string& err, std::chrono::milliseconds timeout);
  // The exit code (128 + signal for a signal), or none if still running
  // after `timeout`.
  std::optional<int> wait(std::chrono::milliseconds timeout);
  void terminate();  // SIGTERM (Windows: ends the process, exit code 143 = 128 + SIGTERM)
  void kill();       // SIGKILL (Windows: ends the process, exit code 137 = 128 + SIGKILL)
  // wait()'s code for a child that kill() ended, on every system.
  static constexpr int kKilled = 128 + 9;

 private:
  // Takes the first whole line off `buffer` (without its line end).
  static std::optional<std::string> take_line(std::string& buffer);
  // Moves everything read so far into `out` and `err`.
  void hand_over_output(std::string& out, std::string& err);

  int pid_ = -1;
#ifdef _WIN32
  void* process_ = nullptr;  // the child's process handle
  void* out_ = nullptr;      // read ends of the output pipes
  void* err_ = nullptr;
#else
  int out_fd_ = -1;
  int err_fd_ = -1;
#endif
  std::string out_buf_;
  std::string err_buf_;
  std::optional<int> status_;
};

// Runs a command to completion; its exit code (-1 when it was killed for
// running past the time limit) and both output streams, with Windows line
// ends ("\r\n") read as "\n", so that the tests compare text alike on both
// systems.
struct RunResult {
  int code = -1;
  std::string out;
  std::string err;
};
RunResult run(const std::vector<std::string>& argv, const Process::Options& options = {},
              std::chrono::milliseconds timeout = std::chrono::seconds(60));

// Polls `check` every 50 ms until it returns true or `timeout` passes.
template <class F>
bool eventually(F check, std::chrono::milliseconds timeout) {
  auto end = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < end) {
    if (check()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return check();
}

}  // namespace velmora::fixtures
