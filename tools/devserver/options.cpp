#include "options.h"

#include <charconv>

namespace velmora::devserver {
namespace {

// A decimal number without sign or leading zeros (a lone "0" is fine).
std::optional<unsigned> parse_decimal(std::string_view text, unsigned max) {
  if (text.empty() || text.size() > 5 || (text.size() > 1 && text.front() == '0')) {
    return std::nullopt;
  }
  unsigned value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || value > max) {
    return std::nullopt;
  }
  return value;
}

// The first octet of a dotted-quad IPv4 address, or none if `text` is not one.
std::optional<unsigned> ipv4_first_octet(std::string_view text) {
  std::optional<unsigned> first;
  for (int i = 0; i < 4; ++i) {
    auto dot = text.find('.');
    if ((i < 3) != (dot != std::string_view::npos)) return std::nullopt;
    auto octet = parse_decimal(text.substr(0, dot), 255);
    if (!octet) return std::nullopt;
    if (i == 0) first = octet;
    text = dot == std::string_view::npos ? std::string_view() : text.substr(dot + 1);
  }
  return first;
}

}  // namespace

std::expected<ListenAddress, std::string> parse_listen_address(std::string_view text) {
  auto colon = text.rfind(':');
  if (colon == std::string_view::npos) {
    return std::unexpected("--listen needs HOST:PORT, got \"" + std::string(text) + "\"");
  }
  std::string_view host = text.substr(0, colon);
  auto port = parse_decimal(text.substr(colon + 1), 65535);
  if (!port) {
    return std::unexpected("--listen: invalid port in \"" + std::string(text) + "\"");
  }

  ListenAddress address;
  address.port = static_cast<int>(*port);
  if (host == "[::1]") {
    address.host = "::1";
    address.ipv6 = true;
    return address;
  }
  if (host == "localhost") {
    address.host = "127.0.0.1";
    return address;
  }
  auto first = ipv4_first_octet(host);
  if (!first || *first != 127) {
    return std::unexpected("refusing to listen on \"" + std::string(host) +
                           "\": only loop-back addresses (127.0.0.0/8, localhost, [::1]) are allowed");
  }
  address.host = std::string(host);
  return address;
}

std::expected<Options, std::string> parse_options(std::span<const std::string> args) {
  Options options;
  bool have_root = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string name = args[i];
    std::optional<std::string> inline_value;
    if (auto eq = name.find('='); name.starts_with("--") && eq != std::string::npos) {
      inline_value = name.substr(eq + 1);
      name.resize(eq);
    }
    auto value = [&]() -> std::expected<std::string, std::string> {
      if (inline_value) return *inline_value;
      if (i + 1 >= args.size()) return std::unexpected(name + " needs a value");
      return args[++i];
    };
    auto flag = [&]() -> std::expected<void, std::string> {
      if (inline_value) return std::unexpected(name + " takes no value");
      return {};
    };

    if (name == "--help" || name == "-h") {
      if (auto ok = flag(); !ok) return std::unexpected(ok.error());
      options.help = true;
    } else if (name == "--verbose" || name == "-v") {
      if (auto ok = flag(); !ok) return std::unexpected(ok.error());
      options.verbose = true;
    } else if (name == "--root" || name == "--client" || name == "--listen" || name == "--tls-cert" || name == "--tls-key" ||
               name == "--fault") {
      auto text = value();
      if (!text) return std::unexpected(text.error());
      if (name == "--root") {
        options.root = *text;
        have_root = !text->empty();
      } else if (name == "--client") {
        if (text->empty()) return std::unexpected("--client needs a folder");
        options.client = *text;
      } else if (name == "--listen") {
        auto address = parse_listen_address(*text);
        if (!address) return std::unexpected(address.error());
        options.listen = *address;
      } else if (name == "--tls-cert") {
        options.tls_cert = *text;
      } else if (name == "--tls-key") {
        options.tls_key = *text;
      } else {
        options.faults.push_back(*text);
      }
    } else {
      return std::unexpected("unknown argument \"" + args[i] + "\"");
    }
  }
  if (options.help) return options;
  if (!have_root) return std::unexpected("--root DIR is required");
  if (options.tls_cert.has_value() != options.tls_key.has_value()) {
    return std::unexpected("--tls-cert and --tls-key go together");
  }
  return options;
}

std::string usage_text() {
  return "usage: velmora-devserver --root DIR [--client DIR] [--listen HOST:PORT]\n"
         "                         [--tls-cert FILE --tls-key FILE] [--fault JSON]... [--verbose]\n"
         "\n"
         "  --root DIR        folder with status.json, news.json, overlay/, static/, client/, launcher.json,\n"
         "                    launcher/, ...\n"
         "  --client DIR      the full client's files (default ROOT/client when present), published\n"
         "                    under /fullclient/ as packs, Zstandard blobs, compressed and raw files\n"
         "  --listen H:P      loop-back address to listen on (default 127.0.0.1:8080; port 0 = any free port)\n"
         "  --tls-cert FILE   PEM certificate (chain); with --tls-key the server speaks HTTPS\n"
         "  --tls-key FILE    PEM private key\n"
         "  --fault JSON      a fault object or list, as accepted by POST /__faults (repeatable)\n"
         "  --verbose         log every request to standard error\n"
         "\n"
         "Prints \"ready http(s)://HOST:PORT/\" once it accepts connections; stops on SIGTERM or SIGINT.\n";
}

}  // namespace velmora::devserver
