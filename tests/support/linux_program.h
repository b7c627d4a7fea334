// Linux programs that the tests need beside the code under test: the dev
// server and openssl. On Linux they are ordinary child processes. A Windows
// test under Wine starts them through /bin/sh, which Wine runs as a Linux
// process: its handle there does not follow it and it gets none of the
// test's standard handles, so the shell writes the program's output, its
// process id and at last its exit code into files of a folder of its own,
// and the test reads them from there and stops the program with kill.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velmora::testsupport {

// The path under which a Linux program sees `path`: the path itself on
// Linux, its Wine translation on Windows.
std::expected<std::string, std::string> linux_path(const std::filesystem::path& path);

// How a program ended: its exit code (128 + signal number when a signal
// ended it) and what it wrote.
struct ProgramExit {
  int code = -1;
  std::string out;
  std::string err;
};

// Runs a Linux program (argv[0] a path, or a name looked up in PATH) to its
// end, capturing both output streams. A program still running after
// `timeout` is killed and reported as an error.
std::expected<ProgramExit, std::string> run_linux_program(const std::vector<std::string>& argv,
                                                          std::chrono::milliseconds timeout);

// A running Linux program, killed if it still runs when the object ends.
class LinuxProgram {
 public:
  // Starts argv[0] (a path, or a name looked up in PATH) with the rest of
  // argv, standard output captured; standard error is captured too, unless
  // `pass_stderr` hands it to the test's own (on Windows when it ends).
  static std::expected<std::unique_ptr<LinuxProgram>, std::string> start(const std::vector<std::string>& argv,
                                                                          bool pass_stderr);
  virtual ~LinuxProgram() = default;

  // The next whole line of standard output (without its line end); none
  // when the program ends first or `timeout` passes.
  virtual std::optional<std::string> read_line(std::chrono::milliseconds timeout) = 0;
  // The exit code (128 + signal number for a signal), once the program has
  // ended; none if it still runs after `timeout`.
  virtual std::optional<int> wait(std::chrono::milliseconds timeout) = 0;
  virtual void terminate() = 0;  // SIGTERM
  virtual void kill() = 0;       // SIGKILL
  // What the program wrote on standard error so far, when captured.
  virtual std::string error_output() = 0;
};

}  // namespace velmora::testsupport
