// Test helpers around the velmora-devserver binary: start it on a free
// loop-back port and stop it again, run it to its end, and make throw-away
// TLS certificates for it. Tests call these from their own thread.
//
// Linux only: the dev server is a Linux program, and a Windows test under
// Wine can start it but not follow it (the process handle of a Linux program
// does not track it), so it could neither wait for it nor stop it. Windows
// builds of the tests that need it run against a dev server started from
// outside, or not at all.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "support/process.h"

namespace velmora::testsupport {

#ifdef VELMORA_BUILD_DIR
// The dev server built next to the tests.
inline std::filesystem::path devserver_binary() {
  return std::filesystem::path(VELMORA_BUILD_DIR) / "velmora-devserver";
}
// The command-line launcher built next to the tests.
inline std::filesystem::path cli_binary() { return std::filesystem::path(VELMORA_BUILD_DIR) / "velmora-cli"; }
#endif

// How a program ended: its exit code (128 + signal number when a signal
// ended it) and what it wrote.
struct ProgramExit {
  int code = -1;
  std::string out;
  std::string err;
};

// Runs `program` (looked up in PATH when the name has no slash) with `args`
// to its end, capturing both output streams. A program still running after
// `timeout` is killed and reported as an error.
std::expected<ProgramExit, std::string> run_program(const std::filesystem::path& program,
                                                    const std::vector<std::string>& args,
                                                    std::chrono::milliseconds timeout = std::chrono::seconds(10));

// A running dev server, stopped with SIGTERM when the object ends.
class DevServer {
 public:
  // Starts `binary` with `args`, adding "--listen 127.0.0.1:0" unless the
  // arguments name a listen address, and waits for its "ready" line. The
  // server's standard error passes through to the test's own.
  static std::expected<DevServer, std::string> start(const std::filesystem::path& binary,
                                                     std::vector<std::string> args,
                                                     std::chrono::milliseconds ready_timeout = std::chrono::seconds(10));

  DevServer(DevServer&& other) noexcept = default;
  DevServer& operator=(DevServer&& other) noexcept;
  DevServer(const DevServer&) = delete;
  DevServer& operator=(const DevServer&) = delete;
  ~DevServer();

  // "http://127.0.0.1:PORT/" (https with TLS), as the server announced it.
  const std::string& base_url() const { return base_url_; }
  const std::string& host() const { return host_; }  // "127.0.0.1", or "::1"
  int port() const { return port_; }

  // Sends SIGTERM and waits for the exit (SIGKILL after `timeout`); returns
  // the exit code as run_program reports it. Later calls return the same.
  int stop(std::chrono::milliseconds timeout = std::chrono::seconds(10));

 private:
  DevServer() = default;

  std::unique_ptr<fixtures::Process> process_;
  int exit_code_ = -1;
  std::string base_url_;
  std::string host_;
  int port_ = 0;
};

// Files of a throw-away certificate authority and a server certificate it
// signed for 127.0.0.1, ::1 and localhost.
struct TestCertificates {
  std::filesystem::path ca_cert;
  std::filesystem::path server_cert;
  std::filesystem::path server_key;
};

// Makes them in `folder` (created if missing) with the openssl command.
std::expected<TestCertificates, std::string> make_test_certificates(const std::filesystem::path& folder);

}  // namespace velmora::testsupport
