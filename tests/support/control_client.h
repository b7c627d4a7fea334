// A plain HTTP client for the dev server's control endpoints ("/__faults",
// "/__requests") and for tests that look at a reply as it comes, status and
// body, without the launcher's own rules. libcurl on every system, so the
// Windows tests under Wine speak to the Linux dev server the same way.
#pragma once

#include <chrono>
#include <expected>
#include <string>

namespace velmora::testsupport {

struct ControlReply {
  int status = 0;
  std::string body;
};

class ControlClient {
 public:
  // `base` is "http://HOST:PORT" with or without a final "/".
  explicit ControlClient(std::string base, std::chrono::milliseconds timeout = std::chrono::seconds(10));

  // The reply, or a text saying why none came.
  std::expected<ControlReply, std::string> get(const std::string& path) const;
  // POSTs `body` as application/json.
  std::expected<ControlReply, std::string> post(const std::string& path, const std::string& body) const;
  std::expected<ControlReply, std::string> remove(const std::string& path) const;  // DELETE

 private:
  std::expected<ControlReply, std::string> send(const char* method, const std::string& path,
                                                const std::string* body) const;

  std::string base_;
  std::chrono::milliseconds timeout_;
};

}  // namespace velmora::testsupport
