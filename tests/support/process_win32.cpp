// Child processes through CreateProcessW (Windows).
#ifdef _WIN32
#include <windows.h>

#include <algorithm>
#include <map>
#include <stdexcept>

#include "platform/platform.h"
#include "support/process.h"

namespace velmora::fixtures {

namespace {

using Clock = std::chrono::steady_clock;

HANDLE as_handle(void* h) { return static_cast<HANDLE>(h); }

// The first conversion only measures and the second fills the string. The length is passed
// explicitly, so no terminator is counted. Empty text returns early because the call rejects a
// length of zero.
std::wstring wide(const std::string& text) {
  if (text.empty()) return {};
  const int n = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
  return out;
}

// Reads the thread's last error, so it must run before another system call can overwrite it.
[[noreturn]] void fail(const std::string& what) {
  throw std::runtime_error(what + ": " + platform::describe_error(std::error_code(
                                             static_cast<int>(::GetLastError()), std::system_category())));
}

// This process's environment with the changes, as the sorted block of
// "NAME=value\0" entries that CreateProcessW takes. Names compare without
// regard to case, as Windows does.
std::wstring environment_block(const std::map<std::string, std::optional<std::string>>& changes) {
  // This order also makes a change to "PATH" find an inherited "Path": the value is replaced, the
  // first spelling stays, and no second entry appears.
  struct NoCase {
    bool operator()(const std::wstring& a, const std::wstring& b) const {
      return ::CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(), static_cast<int>(b.size()),
                                    TRUE) == CSTR_LESS_THAN;
    }
  };
  std::map<std::wstring, std::wstring, NoCase> vars;
  wchar_t* block = ::GetEnvironmentStringsW();
  // The block is a run of terminated strings closed by an empty one; the + 1 steps over each
  // terminator.
  for (const wchar_t* e = block; e != nullptr && *e != L'\0'; e += std::wcslen(e) + 1) {
    const std::wstring_view entry(e);
    // Entries such as "=C:=C:\x" (a drive's current folder) start with "=".
    const std::size_t eq = entry.find(L'=', 1);
    // For "=C:=C:\x" the search from index 1 finds the "=" at 3, giving the name "=C:" and the
    // value "C:\x".
    if (eq != std::wstring_view::npos) vars[std::wstring(entry.substr(0, eq))] = entry.substr(eq + 1);
  }
  if (block != nullptr) ::FreeEnvironmentStringsW(block);
  for (const auto& [name, value] : changes) {
    if (value) vars[wide(name)] = wide(*value);
    else vars.erase(wide(name));
  }
  std::wstring out;
  for (const auto& [name, value] : vars) {
    out += name;
    out += L'=';
    out += value;
    out += L'\0';
  }
  // The additional null after the last entry's own marks the end of the block.
  out += L'\0';
  return out;
}

// A pipe whose write end the child inherits; the read end stays here.
void make_pipe(HANDLE& read_end, HANDLE& write_end) {
  // TRUE makes both ends inheritable, so the read end has the flag taken away again afterwards.
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  if (!::CreatePipe(&read_end, &write_end, &inherit, 0)) fail("CreatePipe");
  ::SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
}

// Null afterwards means "finished or never captured", which the reading loops test, and makes a
// second call harmless.
void close_handle(void*& h) {
  if (h != nullptr) ::CloseHandle(as_handle(h));
  h = nullptr;
}

// Moves what the pipe holds now into buf without waiting. False at the end
// of the stream (the handle is then closed).
bool pump(void*& pipe, std::string& buf) {
  if (pipe == nullptr) return false;
  DWORD available = 0;
  // ReadFile on an empty pipe would block, so the pipe is first asked how much it holds and no
  // more than that is read.
  if (!::PeekNamedPipe(as_handle(pipe), nullptr, 0, nullptr, &available, nullptr)) {
    close_handle(pipe);  // the child's end is closed: everything was read
    return false;
  }
  // With 10000 bytes available the reads ask for 4096, 4096 and 1808.
  while (available > 0) {
    char tmp[4096];
    DWORD got = 0;
    if (!::ReadFile(as_handle(pipe), tmp, std::min<DWORD>(available, sizeof tmp), &got, nullptr) || got == 0) break;
    buf.append(tmp, got);
    available -= got;
  }
  return true;
}

// A short rest between looks at a pipe or a process; time limits stay
// upper bounds, never expectations.
void rest() { ::Sleep(5); }

}  // namespace

Process::Process(const std::vector<std::string>& argv, const Options& options) {
  HANDLE out_read = nullptr, out_write = nullptr, err_read = nullptr, err_write = nullptr;
  if (options.capture_stdout) make_pipe(out_read, out_write);
  if (options.capture_stderr) make_pipe(err_read, err_write);
  // What is not captured goes nowhere, so that no child writes into the
  // test runner's console.
  HANDLE nul = ::CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                             OPEN_EXISTING, 0, nullptr);
  ::SetHandleInformation(nul, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
  // With this flag all three handles are taken from here, so each one has to be filled in.
  // Standard input on NUL reads as empty at once.
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = nul;
  startup.hStdOutput = out_write != nullptr ? out_write : nul;
  startup.hStdError = err_write != nullptr ? err_write : nul;

  // CreateProcessW takes one command line instead of a list and may write into it, so it needs a
  // modifiable buffer. The program is the first word of this line, as no separate name is passed.
  std::wstring line = wide(platform::windows_command_line(argv));
  std::wstring env = environment_block(options.env);
  const std::wstring work_dir = wide(options.work_dir);
  PROCESS_INFORMATION info{};
  // The TRUE lets the child inherit the handles prepared above, and the flag declares the
  // environment block to be wide characters. A null folder means this process's current one.
  const BOOL started = ::CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, CREATE_UNICODE_ENVIRONMENT,
                                        env.data(), work_dir.empty() ? nullptr : work_dir.c_str(), &startup, &info);
  // Saved at once, because the CloseHandle calls below may change the last error before `fail`
  // reads it.
  const DWORD error = ::GetLastError();
  // The child has its own copies by now. If this process kept a write end open, `pump` would never
  // see the end of the stream.
  for (HANDLE h : {out_write, err_write, nul})
    if (h != nullptr && h != INVALID_HANDLE_VALUE) ::CloseHandle(h);
  out_ = out_read;
  err_ = err_read;
  // No destructor runs when the constructor throws, so the read ends are closed here.
  if (!started) {
    close_handle(out_);
    close_handle(err_);
    ::SetLastError(error);
    fail("cannot start " + argv.at(0));
  }
  ::CloseHandle(info.hThread);
  // The open handle keeps the exit code readable after the process has ended.
  process_ = info.hProcess;
  pid_ = static_cast<int>(info.dwProcessId);
}

Process::~Process() {
  // TerminateProcess only starts the ending, so up to ten seconds are allowed for it to complete.
  if (process_ != nullptr && !status_) {
    ::TerminateProcess(as_handle(process_), 137);
    ::WaitForSingleObject(as_handle(process_), 10'000);
  }
  close_handle(process_);
  close_handle(out_);
  close_handle(err_);
}

std::optional<std::string> Process::read_line(std::chrono::milliseconds timeout) {
  const auto end = Clock::now() + timeout;
  for (;;) {
    if (auto line = take_line(out_buf_)) return line;
    if (out_ == nullptr || Clock::now() >= end) return std::nullopt;
    const std::size_t before = out_buf_.size();
    // Rests only when the pipe is open but brought nothing. New data or the end of the stream is
    // looked at immediately.
    if (pump(out_, out_buf_) && out_buf_.size() == before) rest();
  }
}

// Returns the whole buffer so far, not only the new part; one `pump` takes all that was waiting
// when it looked.
std::string Process::drain_stderr() {
  pump(err_, err_buf_);
  return err_buf_;
}

bool Process::read_to_end(std::string& out, std::string& err, std::chrono::milliseconds timeout) {
  const auto end = Clock::now() + timeout;
  while (out_ != nullptr || err_ != nullptr) {
    if (Clock::now() >= end) return false;
    const std::size_t before = out_buf_.size() + err_buf_.size();
    // Both pipes are emptied in turn, because a child stuck on a full one would never close the
    // other. A finished pipe is null and adds nothing.
    pump(out_, out_buf_);
    pump(err_, err_buf_);
    if (out_buf_.size() + err_buf_.size() == before) rest();
  }
  hand_over_output(out, err);
  return true;
}

std::optional<int> Process::wait(std::chrono::milliseconds timeout) {
  if (status_) return status_;
  // INFINITE itself would wait for ever, so the longest wait is one below it. A negative timeout
  // becomes 0, a single look.
  const auto ms = std::clamp<long long>(timeout.count(), 0, INFINITE - 1);
  if (::WaitForSingleObject(as_handle(process_), static_cast<DWORD>(ms)) != WAIT_OBJECT_0) return std::nullopt;
  DWORD code = 0;
  ::GetExitCodeProcess(as_handle(process_), &code);
  // Codes above the int range turn negative: 0xC0000005 is stored as -1073741819.
  status_ = static_cast<int>(code);
  return status_;
}

void Process::terminate() {
  // Ends the process at once, without a chance to clean up. The code 143 is what the POSIX side
  // reports for SIGTERM (128 + 15), so tests can expect one number; likewise 137 for `kill`.
  if (process_ != nullptr && !status_) ::TerminateProcess(as_handle(process_), 143);
}

void Process::kill() {
  if (process_ != nullptr && !status_) ::TerminateProcess(as_handle(process_), 137);
}

}  // namespace velmora::fixtures

#endif  // _WIN32
