/*
 * Takes SIGINT and SIGTERM by waiting for them instead of through handlers, and finds a client
 * connection's descriptor by comparing endpoints across the process's open descriptors. Blocking
 * and waiting share one signal set, and the wait relies on the block having been done first. A
 * descriptor found this way is only polled, never read from or closed.
 */
#include "system.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <cstdlib>
#include <filesystem>

namespace velmora::devserver {
namespace {

sigset_t stop_signals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}

// Numeric address and port of a socket address, as the HTTP library writes them.
bool endpoint(const sockaddr_storage& address, std::string& host, int& port) {
  char text[INET6_ADDRSTRLEN] = {};
  if (address.ss_family == AF_INET) {
    const auto& in = reinterpret_cast<const sockaddr_in&>(address);
    inet_ntop(AF_INET, &in.sin_addr, text, sizeof text);
    port = ntohs(in.sin_port);
  } else if (address.ss_family == AF_INET6) {
    const auto& in6 = reinterpret_cast<const sockaddr_in6&>(address);
    inet_ntop(AF_INET6, &in6.sin6_addr, text, sizeof text);
    port = ntohs(in6.sin6_port);
  } else {
    return false;
  }
  host = text;
  return true;
}

// Compares both ends, because connections accepted on one listening port share their local port.
bool socket_matches(int fd, const std::string& local_addr, int local_port, const std::string& remote_addr,
                    int remote_port) {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  std::string host;
  int port = -1;
  // getsockname fails on a descriptor that is not a socket, so open files and pipes drop out here.
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0 || !endpoint(address, host, port) ||
      port != local_port || host != local_addr) {
    return false;
  }
  // getsockname overwrote the length with the size it stored, so the full capacity is set again.
  length = sizeof address;
  // A listening socket can match the local end but has no peer, so it is rejected here.
  if (getpeername(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0 || !endpoint(address, host, port)) {
    return false;
  }
  return port == remote_port && host == remote_addr;
}

}  // namespace

void block_stop_signals() {
  sigset_t set = stop_signals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  // Writing to a connection the client has closed then fails with an error instead of ending the
  // process.
  signal(SIGPIPE, SIG_IGN);
}

int wait_for_stop_signal() {
  sigset_t set = stop_signals();
  int signal_number = 0;
  while (sigwait(&set, &signal_number) != 0) {
  }
  return signal_number;
}

void raise_stop_signal() { kill(getpid(), SIGTERM); }

std::optional<FileStat> stat_file(const std::filesystem::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;
  // Seconds and nanoseconds become one count: 5 s and 20 ns give 5'000'000'020.
  return FileStat{S_ISREG(info.st_mode), static_cast<std::uint64_t>(info.st_size),
                  static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec};
}

std::optional<PeerWatch> PeerWatch::find(const std::string& local_addr, int local_port,
                                         const std::string& remote_addr, int remote_port) {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
    const std::string name = entry.path().filename().string();
    int fd = -1;
    auto [end, parse_ec] = std::from_chars(name.data(), name.data() + name.size(), fd);
    if (parse_ec != std::errc() || end != name.data() + name.size()) continue;
    if (socket_matches(fd, local_addr, local_port, remote_addr, remote_port)) return PeerWatch(fd);
  }
  return std::nullopt;
}

bool PeerWatch::peer_gone() const {
  // POLLRDHUP has to be requested, while the other three flags tested below are reported
  // regardless. The zero timeout makes this return at once.
  pollfd entry{fd_, POLLRDHUP, 0};
  if (poll(&entry, 1, 0) < 0) return false;
  return (entry.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) != 0;
}

std::optional<std::filesystem::path> make_temp_folder(const std::string& prefix) {
  std::error_code ec;
  auto base = std::filesystem::temp_directory_path(ec);
  if (ec) return std::nullopt;
  // mkdtemp needs the six trailing X characters and replaces them in place, so the string must be
  // writable and holds the final name afterwards.
  std::string pattern = (base / (prefix + "XXXXXX")).string();
  if (::mkdtemp(pattern.data()) == nullptr) return std::nullopt;
  return std::filesystem::path(pattern);
}

}  // namespace velmora::devserver
