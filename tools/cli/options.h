// Command line of velmora-cli.
//
//   velmora-cli verify --api URL --folder DIR [--data DIR]
//   velmora-cli play   --api URL --folder DIR [--launch] [--data DIR]
//
// Pure parsing, no file system access.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

namespace velmora::cli {

enum class Command { Verify, Play };

struct Options {
  Command command = Command::Play;
  std::string api;                          // the server's API base address
  std::filesystem::path folder;             // the game folder
  std::optional<std::filesystem::path> data;  // overrides the data folder
  bool launch = false;                      // play: start the game when in sync
  bool help = false;
};

// Reads the arguments after the program name. The error names the offending
// argument; the caller prints it with the usage and exits with 2.
std::expected<Options, std::string> parse_options(std::span<const std::string> args);

std::string usage_text();

}  // namespace velmora::cli
