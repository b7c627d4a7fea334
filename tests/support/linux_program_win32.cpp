// Linux programs from a Windows test under Wine, through /bin/sh.
#ifdef _WIN32
#include <windows.h>

#include <iostream>
#include <thread>

#include "platform/platform.h"
#include "support/fixtures.h"
#include "support/linux_program.h"

namespace velmora::testsupport {
namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

// Wine's own conversions between its Windows and Linux paths; the results
// are on the process heap.
using ToUnix = char*(__cdecl*)(const wchar_t*);
using ToDos = wchar_t*(__cdecl*)(const char*);

template <class F>
F wine_function(const char* name) {
  HMODULE kernel32 = ::GetModuleHandleW(L"kernel32.dll");
  return kernel32 != nullptr ? reinterpret_cast<F>(reinterpret_cast<void*>(::GetProcAddress(kernel32, name)))
                             : nullptr;
}

std::expected<std::wstring, std::string> dos_path(const std::string& unix_path) {
  static const ToDos to_dos = wine_function<ToDos>("wine_get_dos_file_name");
  if (to_dos == nullptr) return std::unexpected("Linux programs can be started only under Wine");
  wchar_t* dos = to_dos(unix_path.c_str());
  if (dos == nullptr) return std::unexpected("Wine has no Windows path for " + unix_path);
  std::wstring out(dos);
  ::HeapFree(::GetProcessHeap(), 0, dos);
  return out;
}

// A note of the shell's, or none while it is not there.
std::optional<std::string> read_whole(const fs::path& file) {
  auto text = platform::read_file(file);
  if (!text) return std::nullopt;
  return std::move(*text);
}

// Runs the shell line with its arguments and does not wait: Wine reports
// such a process as ended at once, whatever the program does.
std::expected<void, std::string> spawn_shell(const std::string& script, const std::vector<std::string>& args) {
  auto sh = dos_path("/bin/sh");
  if (!sh) return std::unexpected(sh.error());
  std::vector<std::string> argv = {"sh", "-c", script, "sh"};
  argv.insert(argv.end(), args.begin(), args.end());
  std::wstring line = platform::path_from_utf8(platform::windows_command_line(argv)).wstring();
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  if (!::CreateProcessW(sh->c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info)) {
    return std::unexpected("cannot start /bin/sh: " +
                           platform::describe_error(std::error_code(static_cast<int>(::GetLastError()),
                                                                    std::system_category())));
  }
  ::CloseHandle(info.hThread);
  ::CloseHandle(info.hProcess);
  return {};
}

// The shell starts the program in the background with its output in files,
// notes its process id, waits for it and notes how it ended. Each note is
// written under another name first and renamed, so it is read whole.
constexpr const char* kRunScript =
    "d=$1; shift; \"$@\" >\"$d/out\" 2>\"$d/err\" </dev/null & "
    "echo $! >\"$d/pid.part\" && mv \"$d/pid.part\" \"$d/pid\"; "
    "wait $!; echo $? >\"$d/exit.part\" && mv \"$d/exit.part\" \"$d/exit\"";

class WineProgram final : public LinuxProgram {
 public:
  explicit WineProgram(bool pass_stderr) : pass_stderr_(pass_stderr) {}

  ~WineProgram() override {
    if (!launched_) return;
    if (!wait(std::chrono::milliseconds(0))) {
      kill();
      wait(std::chrono::seconds(10));
    }
    if (pass_stderr_) {
      const std::string err = error_output();
      if (!err.empty()) std::cerr << err << std::flush;
    }
  }

  // Starts argv through the shell, which keeps its notes in this program's
  // folder.
  std::expected<void, std::string> launch(const std::vector<std::string>& argv) {
    auto unix_folder = linux_path(folder_.path());
    if (!unix_folder) return std::unexpected(unix_folder.error());
    std::vector<std::string> args = {*unix_folder};
    args.insert(args.end(), argv.begin(), argv.end());
    auto started = spawn_shell(kRunScript, args);
    launched_ = started.has_value();
    return started;
  }

  std::optional<std::string> read_line(std::chrono::milliseconds timeout) override {
    const auto end = Clock::now() + timeout;
    for (;;) {
      const std::string out = read_whole(folder_ / "out").value_or("");
      const auto nl = out.find('\n', consumed_);
      if (nl != std::string::npos) {
        std::string line = out.substr(consumed_, nl - consumed_);
        consumed_ = nl + 1;
        return line;
      }
      if (exit_code_ || Clock::now() >= end) return std::nullopt;
      // The program may have ended after the look at its output.
      if (wait(std::chrono::milliseconds(0)) && read_whole(folder_ / "out").value_or("").size() == out.size())
        return std::nullopt;
      rest();
    }
  }

  std::optional<int> wait(std::chrono::milliseconds timeout) override {
    const auto end = Clock::now() + timeout;
    while (!exit_code_) {
      if (auto text = read_whole(folder_ / "exit")) {
        exit_code_ = std::atoi(text->c_str());
        break;
      }
      if (Clock::now() >= end) break;
      rest();
    }
    return exit_code_;
  }

  void terminate() override { send("TERM"); }
  void kill() override { send("KILL"); }

  std::string error_output() override { return read_whole(folder_ / "err").value_or(""); }

 private:
  static void rest() { std::this_thread::sleep_for(std::chrono::milliseconds(20)); }

  // Sends a signal through another shell, once the program's id is known.
  void send(const char* signal) {
    if (exit_code_) return;
    std::optional<std::string> pid;
    const auto end = Clock::now() + std::chrono::seconds(10);
    while (!(pid = read_whole(folder_ / "pid")) && Clock::now() < end) rest();
    if (!pid) return;
    while (!pid->empty() && (pid->back() == '\n' || pid->back() == '\r')) pid->pop_back();
    (void)spawn_shell("kill -s \"$1\" \"$2\" 2>/dev/null", {signal, *pid});
  }

  fixtures::TempDir folder_;
  bool pass_stderr_;
  bool launched_ = false;
  std::size_t consumed_ = 0;
  std::optional<int> exit_code_;
};

}  // namespace

std::expected<std::string, std::string> linux_path(const fs::path& path) {
  static const ToUnix to_unix = wine_function<ToUnix>("wine_get_unix_file_name");
  if (to_unix == nullptr) return std::unexpected("Linux programs can be started only under Wine");
  std::error_code ec;
  const fs::path full = fs::absolute(path, ec);
  char* unix_path = to_unix(full.c_str());
  if (unix_path == nullptr) return std::unexpected("Wine has no Linux path for " + platform::path_text(full));
  std::string out(unix_path);
  ::HeapFree(::GetProcessHeap(), 0, unix_path);
  return out;
}

std::expected<std::unique_ptr<LinuxProgram>, std::string> LinuxProgram::start(const std::vector<std::string>& argv,
                                                                               bool pass_stderr) {
  auto program = std::make_unique<WineProgram>(pass_stderr);
  if (auto launched = program->launch(argv); !launched) return std::unexpected(launched.error());
  return program;
}

std::expected<ProgramExit, std::string> run_linux_program(const std::vector<std::string>& argv,
                                                          std::chrono::milliseconds timeout) {
  auto program = LinuxProgram::start(argv, /*pass_stderr=*/false);
  if (!program) return std::unexpected(program.error());
  auto code = (*program)->wait(timeout);
  ProgramExit result;
  while (auto line = (*program)->read_line(std::chrono::milliseconds(0))) result.out += *line + "\n";
  result.err = (*program)->error_output();
  if (!code)
    return std::unexpected(argv.at(0) + " did not finish within " + std::to_string(timeout.count()) +
                           " ms; output so far: " + result.out + result.err);
  result.code = *code;
  return result;
}

}  // namespace velmora::testsupport

#endif  // _WIN32
