// nginx serving a folder of static files on a free loop-back port, started
// by a test and stopped when the object ends. Its configuration comes from
// tests/support/nginx.conf; pid file, logs and temporary files stay in a
// folder of the test's own. Linux only.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "support/process.h"

namespace velmora::testsupport {

// One line of the access log.
struct AccessRecord {
  std::string method;
  std::string path;  // as requested, query included
  int status = 0;
  std::uint64_t bytes = 0;  // of the body sent
  std::string range;        // the Range header, "-" when none
};

class Nginx {
 public:
  // Serves `root` on `host` (an IPv4 loop-back address); writes its files
  // into `work` (created).
  static std::expected<std::unique_ptr<Nginx>, std::string> start(const std::filesystem::path& root,
                                                                  const std::filesystem::path& work,
                                                                  const std::string& host = "127.0.0.1");
  ~Nginx();
  Nginx(const Nginx&) = delete;
  Nginx& operator=(const Nginx&) = delete;

  // "http://HOST:PORT/".
  std::string base_url() const;
  int port() const { return port_; }
  // The requests logged so far.
  std::vector<AccessRecord> access_log() const;
  // Forgets them.
  void clear_access_log() const;
  std::string error_log() const;

 private:
  Nginx() = default;

  std::unique_ptr<fixtures::Process> process_;
  std::filesystem::path work_;
  std::string host_;
  int port_ = 0;
};

// The paths of `records` that answered with a body (status 200 or 206).
std::vector<std::string> fetched_paths(const std::vector<AccessRecord>& records);

}  // namespace velmora::testsupport
