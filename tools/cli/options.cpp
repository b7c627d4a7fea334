#include "options.h"

#include <string_view>

namespace velmora::cli {

std::string usage_text() {
  return "usage:\n"
         "  velmora-cli verify --api URL --folder DIR [--data DIR]\n"
         "  velmora-cli play   --api URL --folder DIR [--launch] [--data DIR]\n"
         "\n"
         "verify  rehashes every file of the server's overlay and repairs what differs\n"
         "play    checks the overlay through the digest cache and repairs it;\n"
         "        with --launch starts Drovnika.exe when the folder is in sync\n"
         "--data  the launcher's data folder (hash cache, launcher.log)\n"
         "\n"
         "The last line on standard output is the task's outcome. Exit status: 0 when\n"
         "in sync, 1 for any other outcome, 2 for a bad command line.\n";
}

std::expected<Options, std::string> parse_options(std::span<const std::string> args) {
  Options options;
  if (args.empty()) return std::unexpected("a command is required");
  if (args[0] == "-h" || args[0] == "--help") {
    options.help = true;
    return options;
  }
  if (args[0] == "verify") options.command = Command::Verify;
  else if (args[0] == "play") options.command = Command::Play;
  else return std::unexpected("unknown command: " + args[0]);

  bool have_api = false, have_folder = false;
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& arg = args[i];
    auto value = [&](bool& seen) -> std::expected<std::string, std::string> {
      if (seen) return std::unexpected(arg + " given twice");
      seen = true;
      if (i + 1 >= args.size()) return std::unexpected(arg + " needs a value");
      const std::string& v = args[++i];
      if (v.empty()) return std::unexpected(arg + " needs a value");
      return v;
    };
    if (arg == "--api") {
      auto v = value(have_api);
      if (!v) return std::unexpected(v.error());
      options.api = *v;
    } else if (arg == "--folder") {
      auto v = value(have_folder);
      if (!v) return std::unexpected(v.error());
      options.folder = *v;
    } else if (arg == "--data") {
      bool seen = options.data.has_value();
      auto v = value(seen);
      if (!v) return std::unexpected(v.error());
      options.data = std::filesystem::path(*v);
    } else if (arg == "--launch" && options.command == Command::Play) {
      if (options.launch) return std::unexpected("--launch given twice");
      options.launch = true;
    } else if (arg == "-h" || arg == "--help") {
      options.help = true;
    } else {
      return std::unexpected("unknown argument: " + arg);
    }
  }
  if (options.help) return options;
  if (!have_api) return std::unexpected("--api is required");
  if (!have_folder) return std::unexpected("--folder is required");
  return options;
}

}  // namespace velmora::cli
