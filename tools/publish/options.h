// Command line of velmora-publish, read with CLI11.
//
//   velmora-publish --client DIR --overlay DIR --out DIR [--version TEXT] [--base-url URL]
//                   [--launcher FILE --launcher-version X.Y.Z [--required]]
//                   [--status FILE] [--news FILE] [--level N] [--patch-history K] [--jobs N]
//                   [--signing-key FILE]
//   velmora-publish keygen --out FILE
//
// Pure parsing, no file system access.
#pragma once

#include <expected>
#include <span>
#include <string>

#include "publish/tree.h"

namespace velmora::publish_tool {

// Why parsing did not give options: help (print `text` on standard output,
// exit 0) or a wrong command line (standard error, exit 2).
struct ParseStop {
  int exit_code = 2;
  std::string text;
};

[[nodiscard]] std::expected<publish::PublishOptions, ParseStop> parse_options(std::span<const std::string> args);

// The arguments after "keygen".
struct KeygenOptions {
  std::filesystem::path out;
};
[[nodiscard]] std::expected<KeygenOptions, ParseStop> parse_keygen_options(std::span<const std::string> args);

}  // namespace velmora::publish_tool
