#include "devserver.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <thread>
#include <utility>

extern char** environ;

namespace velmora::testsupport {
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
namespace {

struct Child {
  pid_t pid = -1;
  int out_fd = -1;  // read end of the child's standard output
  int err_fd = -1;  // read end of its standard error, when captured
};

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// Starts `program` (looked up in PATH when it has no slash) with its standard
// output, and standard error when `capture_err` is set, on pipes.
std::expected<Child, std::string> spawn(const fs::path& program, const std::vector<std::string>& args,
                                        bool capture_err) {
  int out[2] = {-1, -1};
  int err[2] = {-1, -1};
  if (::pipe2(out, O_CLOEXEC) != 0 || (capture_err && ::pipe2(err, O_CLOEXEC) != 0)) {
    std::string message = std::strerror(errno);
    for (int fd : {out[0], out[1], err[0], err[1]}) close_fd(fd);
    return std::unexpected("pipe: " + message);
  }

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  if (capture_err) posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);

  // The child starts with a clean signal state, whatever the test runner set.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none;
  sigemptyset(&none);
  sigset_t defaults;
  sigemptyset(&defaults);
  for (int signal_number : {SIGPIPE, SIGTERM, SIGINT}) sigaddset(&defaults, signal_number);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::vector<std::string> words;
  words.push_back(program.string());
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);

  Child child;
  int rc = ::posix_spawnp(&child.pid, words[0].c_str(), &actions, &attributes, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  close_fd(out[1]);
  close_fd(err[1]);
  if (rc != 0) {
    close_fd(out[0]);
    close_fd(err[0]);
    return std::unexpected("cannot start " + program.string() + ": " + std::strerror(rc));
  }
  child.out_fd = out[0];
  child.err_fd = err[0];
  return child;
}

int decode_status(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

// The exit code once the child has ended, or none at the deadline.
std::optional<int> wait_until(pid_t pid, Clock::time_point deadline) {
  while (true) {
    int status = 0;
    pid_t rc = ::waitpid(pid, &status, WNOHANG);
    if (rc == pid) return decode_status(status);
    if (rc < 0 && errno != EINTR) return -1;
    if (Clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

int kill_and_reap(pid_t pid) {
  ::kill(pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return decode_status(status);
}

int remaining_ms(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return static_cast<int>(std::clamp<long long>(left, 0, 1000));
}

// Reads the given pipes until both reach their end or the deadline passes;
// false at the deadline. A pipe is closed (and set to -1) at its end.
bool read_to_end(int& out_fd, std::string& out, int& err_fd, std::string& err, Clock::time_point deadline) {
  char buffer[4096];
  while (out_fd >= 0 || err_fd >= 0) {
    if (Clock::now() >= deadline) return false;
    pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
    if (::poll(fds, 2, remaining_ms(deadline)) < 0 && errno != EINTR) return false;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        close_fd(i == 0 ? out_fd : err_fd);
      } else {
        (i == 0 ? out : err).append(buffer, static_cast<std::size_t>(n));
      }
    }
  }
  return true;
}

// Reads one line (without its end) from the pipe; none at its end or at the deadline.
std::optional<std::string> read_line(int fd, Clock::time_point deadline, std::string& seen) {
  char c = 0;
  while (true) {
    pollfd entry{fd, POLLIN, 0};
    if (Clock::now() >= deadline) return std::nullopt;
    int rc = ::poll(&entry, 1, remaining_ms(deadline));
    if (rc < 0 && errno != EINTR) return std::nullopt;
    if (rc <= 0) continue;
    ssize_t n = ::read(fd, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;
    if (c == '\n') return seen;
    seen += c;
  }
}

bool write_text(const fs::path& file, const std::string& text) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << text;
  return static_cast<bool>(out.flush());
}

}  // namespace

std::expected<ProgramExit, std::string> run_program(const fs::path& program, const std::vector<std::string>& args,
                                                    std::chrono::milliseconds timeout) {
  auto child = spawn(program, args, /*capture_err=*/true);
  if (!child) return std::unexpected(child.error());
  const auto deadline = Clock::now() + timeout;
  ProgramExit result;
  bool ended = read_to_end(child->out_fd, result.out, child->err_fd, result.err, deadline);
  std::optional<int> code = ended ? wait_until(child->pid, deadline) : std::nullopt;
  close_fd(child->out_fd);
  close_fd(child->err_fd);
  if (!code) {
    kill_and_reap(child->pid);
    return std::unexpected(program.string() + " did not finish within " + std::to_string(timeout.count()) +
                           " ms; output so far: " + result.out + result.err);
  }
  result.code = *code;
  return result;
}

// ---- DevServer --------------------------------------------------------------

std::expected<DevServer, std::string> DevServer::start(const fs::path& binary, std::vector<std::string> args,
                                                       std::chrono::milliseconds ready_timeout) {
  bool has_listen = std::any_of(args.begin(), args.end(), [](const std::string& arg) {
    return arg == "--listen" || arg.starts_with("--listen=");
  });
  if (!has_listen) {
    args.push_back("--listen");
    args.push_back("127.0.0.1:0");
  }
  auto child = spawn(binary, args, /*capture_err=*/false);
  if (!child) return std::unexpected(child.error());

  DevServer server;
  server.pid_ = child->pid;
  server.out_fd_ = child->out_fd;

  std::string line;
  auto ready = read_line(server.out_fd_, Clock::now() + ready_timeout, line);
  auto failure = [&](const std::string& why) {
    int code = server.stop(std::chrono::milliseconds(0));
    return std::unexpected(binary.string() + " " + why + " (exit code " + std::to_string(code) +
                           ", output \"" + line + "\")");
  };
  if (!ready) return failure("did not report ready");

  // "ready http://127.0.0.1:PORT/" or "ready https://[::1]:PORT/"
  constexpr std::string_view kPrefix = "ready ";
  auto scheme_end = line.find("://");
  if (!line.starts_with(kPrefix) || scheme_end == std::string::npos || !line.ends_with("/")) {
    return failure("printed an unexpected ready line");
  }
  server.base_url_ = line.substr(kPrefix.size());
  std::string authority = line.substr(scheme_end + 3, line.size() - scheme_end - 4);
  auto colon = authority.rfind(':');
  if (colon == std::string::npos) return failure("printed an unexpected ready line");
  server.host_ = authority.substr(0, colon);
  if (server.host_.starts_with("[") && server.host_.ends_with("]")) {
    server.host_ = server.host_.substr(1, server.host_.size() - 2);
  }
  server.port_ = std::atoi(authority.c_str() + colon + 1);
  if (server.port_ <= 0) return failure("printed an unexpected ready line");
  return server;
}

DevServer::DevServer(DevServer&& other) noexcept { *this = std::move(other); }

DevServer& DevServer::operator=(DevServer&& other) noexcept {
  if (this != &other) {
    release();
    pid_ = std::exchange(other.pid_, -1);
    out_fd_ = std::exchange(other.out_fd_, -1);
    exit_code_ = other.exit_code_;
    base_url_ = std::move(other.base_url_);
    host_ = std::move(other.host_);
    port_ = other.port_;
  }
  return *this;
}

DevServer::~DevServer() { release(); }

void DevServer::release() {
  if (pid_ >= 0) stop();
}

int DevServer::stop(std::chrono::milliseconds timeout) {
  if (pid_ < 0) return exit_code_;
  ::kill(pid_, SIGTERM);
  auto code = wait_until(pid_, Clock::now() + timeout);
  exit_code_ = code ? *code : kill_and_reap(pid_);
  pid_ = -1;
  close_fd(out_fd_);
  return exit_code_;
}

// ---- Certificates -------------------------------------------------------------

std::expected<TestCertificates, std::string> make_test_certificates(const fs::path& folder) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return std::unexpected("cannot create " + folder.string() + ": " + ec.message());

  const fs::path ca_config = folder / "ca.cnf";
  const fs::path server_config = folder / "server.cnf";
  bool written = write_text(ca_config,
                            "[req]\n"
                            "distinguished_name = dn\n"
                            "prompt = no\n"
                            "x509_extensions = ca_ext\n"
                            "[dn]\n"
                            "CN = Velmora test CA\n"
                            "[ca_ext]\n"
                            "basicConstraints = critical,CA:TRUE\n"
                            "keyUsage = critical,keyCertSign,cRLSign\n"
                            "subjectKeyIdentifier = hash\n") &&
                 write_text(server_config,
                            "[req]\n"
                            "distinguished_name = dn\n"
                            "prompt = no\n"
                            "[dn]\n"
                            "CN = 127.0.0.1\n"
                            "[server_ext]\n"
                            "basicConstraints = CA:FALSE\n"
                            "keyUsage = critical,digitalSignature\n"
                            "extendedKeyUsage = serverAuth\n"
                            "subjectAltName = IP:127.0.0.1,IP:::1,DNS:localhost\n"
                            "subjectKeyIdentifier = hash\n"
                            "authorityKeyIdentifier = keyid\n");
  if (!written) return std::unexpected("cannot write the openssl configuration in " + folder.string());

  TestCertificates files{folder / "ca.pem", folder / "server.pem", folder / "server.key"};
  const std::string ca_key = (folder / "ca.key").string();
  const std::string request = (folder / "server.csr").string();
  const std::vector<std::string> new_key = {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"};
  auto with_key = [&](std::vector<std::string> args) {
    args.insert(args.begin() + 1, new_key.begin(), new_key.end());
    return args;
  };
  const std::vector<std::vector<std::string>> steps = {
      with_key({"req", "-x509", "-config", ca_config.string(), "-keyout", ca_key, "-out", files.ca_cert.string(),
                "-days", "2"}),
      with_key({"req", "-new", "-config", server_config.string(), "-keyout", files.server_key.string(), "-out",
                request}),
      {"x509", "-req", "-in", request, "-CA", files.ca_cert.string(), "-CAkey", ca_key, "-set_serial", "1", "-days",
       "2", "-sha256", "-extfile", server_config.string(), "-extensions", "server_ext", "-out",
       files.server_cert.string()},
  };
  for (const auto& step : steps) {
    auto run = run_program("openssl", step, std::chrono::seconds(30));
    if (!run) return std::unexpected(run.error());
    if (run->code != 0) return std::unexpected("openssl " + step[0] + " failed: " + run->err);
  }
  return files;
}

}  // namespace velmora::testsupport
