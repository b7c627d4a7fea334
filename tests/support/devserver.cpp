#include "support/devserver.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <utility>

#include "platform/platform.h"
#include "support/process.h"

namespace velmora::testsupport {
namespace fs = std::filesystem;

namespace {

bool write_text(const fs::path& file, const std::string& text) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << text;
  return static_cast<bool>(out.flush());
}

}  // namespace

std::expected<ProgramExit, std::string> run_program(const fs::path& program, const std::vector<std::string>& args,
                                                    std::chrono::milliseconds timeout) {
  std::vector<std::string> argv = {program.string()};
  argv.insert(argv.end(), args.begin(), args.end());
  fixtures::RunResult run;
  try {
    run = fixtures::run(argv, {}, timeout);
  } catch (const std::exception& e) {
    return std::unexpected(e.what());
  }
  if (run.code < 0)
    return std::unexpected(program.string() + " did not finish within " + std::to_string(timeout.count()) +
                           " ms; output so far: " + run.out + run.err);
  return ProgramExit{run.code, std::move(run.out), std::move(run.err)};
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
  std::vector<std::string> argv = {binary.string()};
  for (const std::string& arg : args) {
    const fs::path as_path = platform::path_from_utf8(arg);
    if (!as_path.is_absolute()) {
      argv.push_back(arg);
      continue;
    }
    auto path = linux_path(as_path);
    if (!path) return std::unexpected(path.error());
    argv.push_back(*path);
  }
  DevServer server;
  auto started = LinuxProgram::start(argv, /*pass_stderr=*/true);
  if (!started) return std::unexpected(binary.string() + ": " + started.error());
  server.program_ = std::move(*started);

  auto ready = server.program_->read_line(ready_timeout);
  std::string line = ready.value_or("");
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

DevServer& DevServer::operator=(DevServer&& other) noexcept {
  if (this != &other) {
    stop();
    program_ = std::move(other.program_);
    exit_code_ = other.exit_code_;
    base_url_ = std::move(other.base_url_);
    host_ = std::move(other.host_);
    port_ = other.port_;
  }
  return *this;
}

DevServer::~DevServer() { stop(); }

int DevServer::stop(std::chrono::milliseconds timeout) {
  if (!program_) return exit_code_;
  program_->terminate();
  auto code = program_->wait(timeout);
  if (!code) {
    program_->kill();
    code = program_->wait(std::chrono::seconds(10));
  }
  exit_code_ = code.value_or(-1);
  program_.reset();
  return exit_code_;
}

// ---- Certificates -------------------------------------------------------------

std::expected<TestCertificates, std::string> make_test_certificates(const fs::path& folder, int server_days) {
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
  // The command sees the files under their Linux paths.
  auto unix_folder = linux_path(folder);
  if (!unix_folder) return std::unexpected(unix_folder.error());
  auto in_folder = [&](const char* name) { return *unix_folder + "/" + name; };
  const std::string ca_key = in_folder("ca.key");
  const std::string request = in_folder("server.csr");
  // RSA keys: Wine's certificate checks, which the Windows tests go through,
  // refuse some valid ECDSA signatures.
  const std::vector<std::string> new_key = {"-newkey", "rsa:2048", "-nodes"};
  auto with_key = [&](std::vector<std::string> args) {
    args.insert(args.begin() + 2, new_key.begin(), new_key.end());
    return args;
  };
  const std::vector<std::vector<std::string>> steps = {
      with_key({"openssl", "req", "-x509", "-config", in_folder("ca.cnf"), "-keyout", ca_key, "-out",
                in_folder("ca.pem"), "-days", "2"}),
      with_key({"openssl", "req", "-new", "-config", in_folder("server.cnf"), "-keyout", in_folder("server.key"),
                "-out", request}),
      {"openssl", "x509", "-req", "-in", request, "-CA", in_folder("ca.pem"), "-CAkey", ca_key, "-set_serial", "1",
       "-days", std::to_string(server_days), "-sha256", "-extfile", in_folder("server.cnf"), "-extensions",
       "server_ext", "-out", in_folder("server.pem")},
  };
  for (const auto& step : steps) {
    auto run = run_linux_program(step, std::chrono::seconds(30));
    if (!run) return std::unexpected(run.error());
    if (run->code != 0) return std::unexpected("openssl " + step[1] + " failed: " + run->err);
  }
  return files;
}

}  // namespace velmora::testsupport
