/*
 * Runs a real nginx for a test and reads back what it logged. Starting it fills the placeholders
 * of a configuration template, launches the process on a port that was just free and polls until
 * it accepts connections, with a new port for each further attempt. The logs are read afresh from
 * the work folder on every call, so they show what nginx has written by then. The destructor asks
 * nginx to stop and kills it if it does not.
 */
#ifndef _WIN32
#include "support/nginx.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "support/fixtures.h"

namespace velmora::testsupport {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// A port the system considers free now on `host` (bound to port 0, then
// let go).
int free_port(const std::string& host) {
  // Returns 0 when a step fails. The port is only a hint, since nothing holds it once the socket
  // is closed.
  const int s = ::socket(AF_INET, SOCK_STREAM, 0);
  if (s < 0) return 0;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  ::inet_pton(AF_INET, host.c_str(), &addr.sin_addr);
  socklen_t len = sizeof addr;
  int port = 0;
  // The port in addr is still zero here, which makes the system choose one; getsockname then
  // writes the chosen port back into addr.
  if (::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      ::getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
    port = ntohs(addr.sin_port);
  ::close(s);
  return port;
}

// Tells only that something listens on the port, not that it is nginx, so start also looks at the
// process.
bool accepts(const std::string& host, int port) {
  const int s = ::socket(AF_INET, SOCK_STREAM, 0);
  if (s < 0) return false;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  ::inet_pton(AF_INET, host.c_str(), &addr.sin_addr);
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  const bool ok = ::connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(s);
  return ok;
}

std::string replace_all(std::string text, const std::string& from, const std::string& to) {
  // The search goes on behind the inserted text, so a `to` that contains `from` does not loop.
  // `from` must not be empty, as it would match again at every step.
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

}  // namespace

std::expected<std::unique_ptr<Nginx>, std::string> Nginx::start(const fs::path& root, const fs::path& work,
                                                                const std::string& host) {
  // A missing file reads as empty text too, so one check covers both cases.
  const std::string conf = fixtures::read_file(fs::path(VELMORA_NGINX_CONF));
  if (conf.empty()) return std::unexpected("cannot read tests/support/nginx.conf");
  fs::create_directories(work);
  std::string last_error;
  // The free port may be taken by someone else before nginx binds it: try again.
  for (int attempt = 0; attempt < 5; ++attempt) {
    // The constructor is private, which std::make_unique could not call.
    std::unique_ptr<Nginx> server(new Nginx);
    server->work_ = fs::absolute(work);
    server->host_ = host;
    server->port_ = free_port(host);
    std::string text = replace_all(conf, "@WORK@", server->work_.string());
    text = replace_all(text, "@ROOT@", fs::absolute(root).string());
    text = replace_all(text, "@HOST@", host);
    text = replace_all(text, "@PORT@", std::to_string(server->port_));
    const fs::path conf_file = server->work_ / "nginx.conf";
    fixtures::write_file(conf_file, text);
    // Keeps last_error to the messages of this attempt. A log that does not exist is no error.
    fs::remove(server->work_ / "error.log");
    server->process_ = std::make_unique<fixtures::Process>(
        std::vector<std::string>{"/usr/sbin/nginx", "-p", server->work_.string(), "-e",
                                 (server->work_ / "error.log").string(), "-c", conf_file.string()},
        fixtures::Process::Options{.capture_stdout = true, .capture_stderr = true});
    // Also stops polling when nginx exits, so a failed start does not use up the 10 seconds.
    const bool up = fixtures::eventually(
        [&] { return accepts(host, server->port_) || server->process_->wait(0ms).has_value(); }, 10s);
    // An exited process counts as a failed start, so the configuration has to keep nginx in the
    // foreground.
    if (up && !server->process_->wait(0ms)) return server;
    last_error = server->error_log();
  }
  return std::unexpected("nginx did not start: " + last_error);
}

Nginx::~Nginx() {
  // Still null when start threw before it launched nginx.
  if (!process_) return;
  process_->terminate();
  if (!process_->wait(10s)) process_->kill();
}

std::string Nginx::base_url() const { return "http://" + host_ + ":" + std::to_string(port_) + "/"; }

std::vector<AccessRecord> Nginx::access_log() const {
  std::vector<AccessRecord> out;
  std::istringstream lines(fixtures::read_file(work_ / "access.log"));
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    AccessRecord r;
    std::string protocol, range;
    // A line such as GET /a.bin HTTP/1.1 206 100 "bytes=0-99" gives status 206, 100 bytes and the
    // range bytes=0-99.
    fields >> r.method >> r.path >> protocol >> r.status >> r.bytes;
    std::getline(fields, range);
    const auto first = range.find('"'), last = range.rfind('"');
    // Takes what lies between the first and last quote; without a pair of quotes the range is "-".
    r.range = first != std::string::npos && last > first ? range.substr(first + 1, last - first - 1) : "-";
    out.push_back(std::move(r));
  }
  return out;
}

void Nginx::clear_access_log() const {
  // nginx keeps the file open and appends: cut it to nothing in place.
  std::ofstream(work_ / "access.log", std::ios::trunc);
}

std::string Nginx::error_log() const { return fixtures::read_file(work_ / "error.log"); }

// Keeps the log's order and repeats, so a path fetched twice is listed twice.
std::vector<std::string> fetched_paths(const std::vector<AccessRecord>& records) {
  std::vector<std::string> out;
  for (const auto& r : records)
    if (r.status == 200 || r.status == 206) out.push_back(r.path);
  return out;
}

}  // namespace velmora::testsupport
#endif
