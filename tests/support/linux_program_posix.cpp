// Linux programs as ordinary child processes.
#ifndef _WIN32
#include <utility>

#include "support/devserver.h"
#include "support/linux_program.h"
#include "support/process.h"

namespace velmora::testsupport {

namespace {

// Passes each LinuxProgram call on to the Process it owns. Destroying this object destroys the
// Process too, whose destructor kills a child that still runs, so no destructor is needed here.
class ChildProgram final : public LinuxProgram {
 public:
  explicit ChildProgram(std::unique_ptr<fixtures::Process> process) : process_(std::move(process)) {}

  std::optional<std::string> read_line(std::chrono::milliseconds timeout) override {
    return process_->read_line(timeout);
  }
  std::optional<int> wait(std::chrono::milliseconds timeout) override { return process_->wait(timeout); }
  void terminate() override { process_->terminate(); }
  void kill() override { process_->kill(); }
  std::string error_output() override { return process_->drain_stderr(); }

 private:
  std::unique_ptr<fixtures::Process> process_;
};

}  // namespace

// Never returns an error here; the expected type is there to match the Windows version, where the
// translation can fail.
std::expected<std::string, std::string> linux_path(const std::filesystem::path& path) { return path.string(); }

// A Linux program is a program of this system here.
std::expected<ProgramExit, std::string> run_linux_program(const std::vector<std::string>& argv,
                                                          std::chrono::milliseconds timeout) {
  // Splits argv for run_program: {"openssl", "version"} becomes the program "openssl" with the
  // arguments {"version"}.
  return run_program(argv.at(0), std::vector<std::string>(argv.begin() + 1, argv.end()), timeout);
}

std::expected<std::unique_ptr<LinuxProgram>, std::string> LinuxProgram::start(const std::vector<std::string>& argv,
                                                                               bool pass_stderr) {
  fixtures::Process::Options options;
  options.capture_stdout = true;
  // An uncaptured stream is what lets the program's standard error reach the test's own.
  options.capture_stderr = !pass_stderr;
  // The Process constructor throws when the program cannot start, while callers of start expect an
  // error value, so the exception's text becomes that value.
  try {
    return std::make_unique<ChildProgram>(std::make_unique<fixtures::Process>(argv, options));
  } catch (const std::exception& e) {
    return std::unexpected(e.what());
  }
}

}  // namespace velmora::testsupport

#endif  // !_WIN32
