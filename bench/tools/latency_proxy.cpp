// latency-proxy: a TCP relay on loop-back that holds every chunk of data
// for a fixed time in each direction, so that a server on this machine
// looks as far away as a server in another region (bench/repair_wan.sh).
// No bandwidth limit, no loss: only the delay.
//
//   latency-proxy --target HOST:PORT [--delay-ms N] [--listen-port P]
//
// Listens on 127.0.0.1 (port P, default any free one) and prints
// "ready PORT" on standard output once it accepts connections. Each
// accepted connection opens one to the target; data read on either side is
// written to the other `N` milliseconds later (default 25, so a round trip
// costs 2 N), in order. A side that closes is closed on the other once
// the data before its end has gone through. Runs until killed.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct Options {
  std::string host = "127.0.0.1";
  int port = 0;
  int listen_port = 0;
  std::chrono::milliseconds delay{25};
};

// Data read from one side, due on the other side at `due`; empty data is
// the end of the stream.
struct Chunk {
  Clock::time_point due;
  std::string data;
};

// One direction of a connection: a reader thread queues what it reads, a
// writer thread sends each chunk once it is due.
class Pipe {
 public:
  Pipe(int from, int to, std::chrono::milliseconds delay) : from_(from), to_(to), delay_(delay) {}

  void run() {
    std::thread writer([this] { write_loop(); });
    read_loop();
    writer.join();
  }

 private:
  void push(std::string data) {
    {
      std::lock_guard guard(lock_);
      queue_.push_back({Clock::now() + delay_, std::move(data)});
    }
    changed_.notify_one();
  }

  void read_loop() {
    std::vector<char> buffer(256 * 1024);
    for (;;) {
      const ssize_t n = ::recv(from_, buffer.data(), buffer.size(), 0);
      if (n <= 0) break;
      push(std::string(buffer.data(), static_cast<std::size_t>(n)));
    }
    push({});
  }

  void write_loop() {
    for (;;) {
      Chunk chunk;
      {
        std::unique_lock guard(lock_);
        changed_.wait(guard, [this] { return !queue_.empty(); });
        chunk = std::move(queue_.front());
        queue_.pop_front();
      }
      std::this_thread::sleep_until(chunk.due);
      if (chunk.data.empty()) {
        ::shutdown(to_, SHUT_WR);
        return;
      }
      std::size_t sent = 0;
      while (sent < chunk.data.size()) {
        const ssize_t n = ::send(to_, chunk.data.data() + sent, chunk.data.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) {
          // The other side is gone: stop reading this side as well.
          ::shutdown(from_, SHUT_RD);
          return;
        }
        sent += static_cast<std::size_t>(n);
      }
    }
  }

  int from_;
  int to_;
  std::chrono::milliseconds delay_;
  std::mutex lock_;
  std::condition_variable changed_;
  std::deque<Chunk> queue_;
};

int connect_to(const Options& o) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return -1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(o.port));
  if (::inet_pton(AF_INET, o.host.c_str(), &address.sin_addr) != 1 ||
      ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

void no_delay(int fd) {
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

void relay(int client, const Options& o) {
  const int server = connect_to(o);
  if (server < 0) {
    ::close(client);
    return;
  }
  no_delay(client);
  no_delay(server);
  Pipe up(client, server, o.delay), down(server, client, o.delay);
  std::thread upstream([&] { up.run(); });
  down.run();
  upstream.join();
  ::close(client);
  ::close(server);
}

bool parse(int argc, char** argv, Options& o) {
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string name = argv[i], value = argv[i + 1];
    if (name == "--target") {
      const auto colon = value.rfind(':');
      if (colon == std::string::npos) return false;
      o.host = value.substr(0, colon);
      o.port = std::atoi(value.c_str() + colon + 1);
    } else if (name == "--delay-ms") {
      o.delay = std::chrono::milliseconds(std::atoi(value.c_str()));
    } else if (name == "--listen-port") {
      o.listen_port = std::atoi(value.c_str());
    } else {
      return false;
    }
  }
  return o.port > 0 && argc % 2 == 1;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  if (!parse(argc, argv, o)) {
    std::cerr << "usage: latency-proxy --target HOST:PORT [--delay-ms N] [--listen-port P]\n";
    return 2;
  }
  std::signal(SIGPIPE, SIG_IGN);
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  int one = 1;
  ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(o.listen_port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener, 128) != 0) {
    std::perror("latency-proxy: listen");
    return 1;
  }
  socklen_t length = sizeof address;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
  std::cout << "ready " << ntohs(address.sin_port) << std::endl;
  for (;;) {
    const int client = ::accept(listener, nullptr, nullptr);
    if (client < 0) continue;
    std::thread([client, &o] { relay(client, o); }).detach();
  }
}
