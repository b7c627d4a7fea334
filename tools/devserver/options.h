// Command line of velmora-devserver.
//
//   velmora-devserver --root DIR [--client DIR] [--listen HOST:PORT]
//                     [--tls-cert FILE --tls-key FILE] [--fault JSON]... [--verbose]
//
// The server only ever listens on a loop-back address: HOST is an IPv4
// address in 127.0.0.0/8, "localhost" (127.0.0.1) or "[::1]". PORT 0 asks
// the system for a free port. Pure parsing, no file system access.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::devserver {

struct ListenAddress {
  std::string host = "127.0.0.1";  // numeric: "127.x.y.z" or "::1"
  int port = 8080;
  bool ipv6 = false;
};

struct Options {
  std::filesystem::path root;
  // The full client's files; ROOT/client when not given and present.
  std::optional<std::filesystem::path> client;
  ListenAddress listen;
  std::optional<std::filesystem::path> tls_cert;
  std::optional<std::filesystem::path> tls_key;
  std::vector<std::string> faults;  // JSON texts of --fault, in order
  bool verbose = false;
  bool help = false;
};

// Reads "HOST:PORT"; refuses every host outside the loop-back range.
std::expected<ListenAddress, std::string> parse_listen_address(std::string_view text);

// Reads the arguments after the program name. The error text names the
// offending argument; the caller prints it with the usage and exits with 2.
std::expected<Options, std::string> parse_options(std::span<const std::string> args);

std::string usage_text();

}  // namespace velmora::devserver
