// Command line of velmora-cli, read with CLI11.
//
//   velmora-cli verify      --api URL --folder DIR [--threads N] [--limit-rate RATE] [--data DIR]
//   velmora-cli play        --api URL --folder DIR [--launch] [--threads N] [--limit-rate RATE] [--data DIR]
//   velmora-cli install     --api URL --folder DIR [--threads N] [--limit-rate RATE] [--manifest LINK]
//                           [--data DIR]
//   velmora-cli self-update --api URL --exe PATH [--data DIR]
//
// Pure parsing, no file system access.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

namespace velmora::cli {

enum class Command { Verify, Play, Install, SelfUpdate };

struct Options {
  Command command = Command::Play;
  std::string api;                            // the server's API base address
  std::filesystem::path folder;               // the game folder
  std::optional<std::filesystem::path> data;  // overrides the data folder
  bool launch = false;                        // play: start the game when in sync
  // Download threads; none: the data folder's setting.
  std::optional<std::uint64_t> threads;
  // Bytes per second of all downloads together (0: none); none: the data
  // folder's setting. Written as curl's --limit-rate: "500K", "2M", bytes.
  std::optional<std::uint64_t> limit_rate;
  std::optional<std::string> manifest;        // install: the client manifest link
  std::filesystem::path exe;                  // self-update: the executable to replace
};

// Why parsing did not give options: help was asked for (print `text` on
// standard output, exit 0) or the command line is wrong (print `text` on
// standard error, exit 2). The text ends in a line feed.
struct ParseStop {
  int exit_code = 2;
  std::string text;
};

// Reads the arguments after the program name.
std::expected<Options, ParseStop> parse_options(std::span<const std::string> args);

}  // namespace velmora::cli
