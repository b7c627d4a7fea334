// Child processes through posix_spawn (every system but Windows).
#ifndef _WIN32
#include "support/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

// POSIX leaves it to the program to declare this variable.
extern char** environ;

namespace velmora::fixtures {

namespace {

using Clock = std::chrono::steady_clock;

// Starts from this process's own variables, then lets a change with a value set or override a name
// and one without a value remove it. The map keeps names unique, so an override never leaves a
// second entry behind.
std::vector<std::string> child_environment(const std::map<std::string, std::optional<std::string>>& changes) {
  std::map<std::string, std::string> vars;
  for (char** e = environ; *e; ++e) {
    std::string kv = *e;
    auto eq = kv.find('=');
    // Only the first "=" splits, so "A=b=c" gives the name "A" and the value "b=c".
    if (eq != std::string::npos) vars[kv.substr(0, eq)] = kv.substr(eq + 1);
  }
  for (const auto& [k, v] : changes) {
    if (v) vars[k] = *v;
    else vars.erase(k);
  }
  std::vector<std::string> out;
  for (const auto& [k, v] : vars) out.push_back(k + "=" + v);
  return out;
}

// The pointers lead into the strings of `v`, which must stay alive and unchanged while the result
// is in use. The closing null ends the list for the spawn call.
std::vector<char*> c_strings(std::vector<std::string>& v) {
  std::vector<char*> out;
  for (auto& s : v) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

// The -1 makes a second call harmless and tells the reading loops that this stream is finished or
// was never captured.
void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// Never negative, which poll would take as "wait for ever". With 2500 ms left it gives 1000, so
// callers loop and look at their deadline again.
int remaining_ms(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return static_cast<int>(std::clamp<long long>(left, 0, 1000));
}

// Reads what is available on fd into buf, waiting at most timeout_ms. False
// at the end of the stream (the descriptor is then closed).
bool pump(int& fd, std::string& buf, int timeout_ms) {
  pollfd p{fd, POLLIN, 0};
  int r = ::poll(&p, 1, timeout_ms);
  // A timeout or a failed poll counts as "still open"; the caller's deadline ends the waiting.
  if (r <= 0) return true;
  char tmp[4096];
  ssize_t n = ::read(fd, tmp, sizeof tmp);
  if (n > 0) {
    buf.append(tmp, static_cast<std::size_t>(n));
    return true;
  }
  if (n < 0 && (errno == EINTR || errno == EAGAIN)) return true;
  close_fd(fd);
  return false;
}

// A death by signal becomes 128 plus its number, as in shells: SIGKILL (9) gives 137, SIGTERM (15)
// gives 143.
int decode_status(int st) { return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st); }

}  // namespace

Process::Process(const std::vector<std::string>& argv, const Options& options) {
  int out[2] = {-1, -1}, err[2] = {-1, -1};
  // Close-on-exec keeps these ends out of other children, where a stray write end would hold the
  // stream open. The dup2 copies made below do not carry the flag, so they survive the exec.
  if ((options.capture_stdout && ::pipe2(out, O_CLOEXEC) != 0) ||
      (options.capture_stderr && ::pipe2(err, O_CLOEXEC) != 0))
    throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (options.capture_stdout) posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  if (options.capture_stderr) posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
  if (!options.work_dir.empty()) posix_spawn_file_actions_addchdir_np(&actions, options.work_dir.c_str());

  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // Blocked and ignored signals pass through exec. The child therefore gets an empty mask and
  // default handling of these three, whatever this process has set.
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  for (int signal_number : {SIGPIPE, SIGTERM, SIGINT}) sigaddset(&defaults, signal_number);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::vector<std::string> args = argv;
  std::vector<std::string> env = child_environment(options.env);
  auto cargs = c_strings(args);
  auto cenv = c_strings(env);
  // The error comes back as the return value, not in errno, hence strerror(rc) below.
  int rc = ::posix_spawnp(&pid_, cargs[0], &actions, &attributes, cargs.data(), cenv.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  // As long as this process held a write end, reading would never reach the end of the stream.
  close_fd(out[1]);
  close_fd(err[1]);
  out_fd_ = out[0];
  err_fd_ = err[0];
  if (rc != 0) {
    // A constructor that throws gets no destructor call, so the read ends are closed here.
    pid_ = -1;
    close_fd(out_fd_);
    close_fd(err_fd_);
    throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(rc));
  }
}

Process::~Process() {
  // Once `status_` is set the child has been reaped and its pid may belong to another process.
  // Otherwise it is killed and reaped, so that no zombie remains.
  if (pid_ > 0 && !status_) {
    ::kill(pid_, SIGKILL);
    int st;
    while (::waitpid(pid_, &st, 0) < 0 && errno == EINTR) {
    }
  }
  close_fd(out_fd_);
  close_fd(err_fd_);
}

std::optional<std::string> Process::read_line(std::chrono::milliseconds timeout) {
  const auto end = Clock::now() + timeout;
  for (;;) {
    if (auto line = take_line(out_buf_)) return line;
    if (out_fd_ < 0 || Clock::now() >= end) return std::nullopt;
    pump(out_fd_, out_buf_, remaining_ms(end));
  }
}

// Returns everything gathered in the buffer so far, not only what is new, and does not wait.
std::string Process::drain_stderr() {
  while (err_fd_ >= 0) {
    std::size_t before = err_buf_.size();
    if (!pump(err_fd_, err_buf_, 0) || err_buf_.size() == before) break;
  }
  return err_buf_;
}

bool Process::read_to_end(std::string& out, std::string& err, std::chrono::milliseconds timeout) {
  const auto end = Clock::now() + timeout;
  while (out_fd_ >= 0 || err_fd_ >= 0) {
    if (Clock::now() >= end) return false;
    // Both streams are watched together, since a child blocked on a full pipe would never finish
    // the other. poll skips a negative descriptor, so a finished stream needs no special case. On
    // a timeout, what was read stays in the buffers.
    pollfd fds[2] = {{out_fd_, POLLIN, 0}, {err_fd_, POLLIN, 0}};
    if (::poll(fds, 2, remaining_ms(end)) < 0 && errno != EINTR) return false;
    if (fds[0].revents) pump(out_fd_, out_buf_, 0);
    if (fds[1].revents) pump(err_fd_, err_buf_, 0);
  }
  hand_over_output(out, err);
  return true;
}

// A child can be reaped only once, so its status is kept for later calls. Even a zero timeout
// looks once.
std::optional<int> Process::wait(std::chrono::milliseconds timeout) {
  if (status_) return status_;
  const auto end = Clock::now() + timeout;
  for (;;) {
    int st;
    pid_t r = ::waitpid(pid_, &st, WNOHANG);
    if (r == pid_) {
      status_ = decode_status(st);
      return status_;
    }
    if (Clock::now() >= end) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

void Process::terminate() {
  if (pid_ > 0 && !status_) ::kill(pid_, SIGTERM);
}

void Process::kill() {
  if (pid_ > 0 && !status_) ::kill(pid_, SIGKILL);
}

}  // namespace velmora::fixtures

#endif  // !_WIN32
