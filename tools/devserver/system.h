// The few operating-system services the dev server needs beyond its HTTP
// library: stop signals and a look at whether a client has hung up.
// POSIX (Linux) only; everything else in the dev server is portable.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace velmora::devserver {

// Blocks SIGINT and SIGTERM (they are taken by wait_for_stop_signal) and
// ignores SIGPIPE. Call on the main thread before any other thread starts,
// so that every thread inherits the mask.
void block_stop_signals();

// Waits until SIGINT or SIGTERM arrives; returns the signal number.
int wait_for_stop_signal();

// Sends SIGTERM to this process, waking wait_for_stop_signal.
void raise_stop_signal();

// What the overlay listing needs of a file, from one system call that
// follows symbolic links; none when the path cannot be examined.
struct FileStat {
  bool regular = false;
  std::uint64_t size = 0;
  std::int64_t modified_ns = 0;
};
std::optional<FileStat> stat_file(const std::filesystem::path& path);

// A new, empty folder below the system's temporary folder; none on failure.
std::optional<std::filesystem::path> make_temp_folder(const std::string& prefix);

// One accepted connection of this process, found by its two endpoints.
// The socket stays owned by the HTTP library; this only looks at it, on the
// thread that is serving it (which keeps it open meanwhile).
class PeerWatch {
 public:
  static std::optional<PeerWatch> find(const std::string& local_addr, int local_port,
                                       const std::string& remote_addr, int remote_port);
  // Whether the client has closed its side or the connection has failed.
  bool peer_gone() const;

 private:
  explicit PeerWatch(int fd) : fd_(fd) {}
  int fd_;
};

}  // namespace velmora::devserver
