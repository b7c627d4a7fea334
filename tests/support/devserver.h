// Test helpers around the velmora-devserver binary: start it on a free
// loop-back port and stop it again, run a program to its end, and make
// throw-away TLS certificates for the server. Tests call these from their
// own thread.
//
// The dev server is a Linux program on every system: the Windows tests under
// Wine start the Linux build's server (support/linux_program.h), handing it
// the Linux paths of the files they name.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "support/linux_program.h"

namespace velmora::testsupport {

#ifdef VELMORA_DEVSERVER
// The dev server: built next to the tests, or for the Windows tests the
// Linux build's (its Linux path).
inline std::filesystem::path devserver_binary() { return VELMORA_DEVSERVER; }
#endif
#ifdef VELMORA_BUILD_DIR
// The command-line launcher built next to the tests.
inline std::filesystem::path cli_binary() {
#ifdef _WIN32
  return std::filesystem::path(VELMORA_BUILD_DIR) / "velmora-cli.exe";
#else
  return std::filesystem::path(VELMORA_BUILD_DIR) / "velmora-cli";
#endif
}
#endif

// Runs `program`, a program of this system (looked up in PATH when the name
// has no slash), with `args` to its end, capturing both output streams, as
// fixtures::run reads them. A program still running after `timeout` is
// killed and reported as an error.
std::expected<ProgramExit, std::string> run_program(const std::filesystem::path& program,
                                                    const std::vector<std::string>& args,
                                                    std::chrono::milliseconds timeout = std::chrono::seconds(10));

// A running dev server, stopped with SIGTERM when the object ends.
class DevServer {
 public:
  // Starts `binary` with `args`, adding "--listen 127.0.0.1:0" unless the
  // arguments name a listen address, and waits for its "ready" line. An
  // argument that is an absolute path is handed over as its Linux path. The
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

  std::unique_ptr<LinuxProgram> program_;
  int exit_code_ = -1;
  std::string base_url_;
  std::string host_;
  int port_ = 0;
};

// Files of a throw-away certificate authority and a server certificate it
// signed for 127.0.0.1, ::1 and localhost, valid from now on for
// `server_days` days (a negative count makes one that has expired).
struct TestCertificates {
  std::filesystem::path ca_cert;
  std::filesystem::path server_cert;
  std::filesystem::path server_key;
};

// Makes them in `folder` (created if missing) with the Linux openssl command.
std::expected<TestCertificates, std::string> make_test_certificates(const std::filesystem::path& folder,
                                                                   int server_days = 2);

}  // namespace velmora::testsupport
