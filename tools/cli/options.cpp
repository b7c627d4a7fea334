#include "options.h"

#include <CLI/CLI.hpp>

#include "api/rate_limit.h"

#include <memory>
#include <string>
#include <vector>

namespace velmora::cli {

namespace {

constexpr const char* kFooter =
    "The last line on standard output is the task's outcome; progress goes to standard error.\n"
    "Exit status: 0 when the task succeeded, 1 for any other outcome, 2 for a bad command line.\n"
    "Run \"velmora-cli COMMAND --help\" for the options of one command.";

const CLI::Validator kNonEmpty(
    [](std::string& value) { return value.empty() ? std::string("needs a value") : std::string(); }, "", "");

// The options the commands share.
void add_api(CLI::App* command, Options& o) {
  command->add_option("--api", o.api, "the server's API base address")->required()->check(kNonEmpty);
}
void add_folder(CLI::App* command, Options& o) {
  command->add_option("--folder", o.folder, "the game folder")->required()->check(kNonEmpty);
}
// The options of the commands that download.
void add_download_options(CLI::App* command, Options& o) {
  command->add_option("--threads", o.threads,
                      "download threads (0 counts as 1, at most 16; default: the data folder's setting)");
  command
      ->add_option_function<std::string>(
          "--limit-rate",
          [&o](const std::string& text) { o.limit_rate = api::parse_rate(text); },
          "the most all downloads take together, in bytes per second, or with K, M or G (\"500K\", \"2M\"); 0 "
          "for none (default: the data folder's setting)")
      ->type_name("RATE")
      ->check(CLI::Validator(
          [](std::string& value) {
            return api::parse_rate(value) ? std::string() : std::string("not a rate: ") + value;
          },
          "RATE", ""));
}
void add_data(CLI::App* command, Options& o) {
  command->add_option("--data", o.data, "the launcher's data folder (config.json, hash cache, launcher.log)")
      ->check(kNonEmpty);
}

std::unique_ptr<CLI::App> make_app(Options& o) {
  auto app = std::make_unique<CLI::App>("velmora-cli: the launcher's task bodies without a window", "velmora-cli");
  app->get_formatter()->label("Usage", "usage");
  app->get_formatter()->column_width(26);
  app->footer(kFooter);
  app->require_subcommand(1);
  app->option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::Throw);

  auto* verify = app->add_subcommand("verify", "rehash every file of the server's overlay and repair what differs");
  verify->callback([&o] { o.command = Command::Verify; });
  add_api(verify, o);
  add_folder(verify, o);
  add_download_options(verify, o);
  add_data(verify, o);

  auto* play = app->add_subcommand("play", "check the overlay through the digest cache and repair it");
  play->callback([&o] { o.command = Command::Play; });
  add_api(play, o);
  add_folder(play, o);
  play->add_flag("--launch", o.launch, "start Drovnika.exe when the folder is in sync");
  add_download_options(play, o);
  add_data(play, o);

  auto* install = app->add_subcommand("install", "install the whole game client into the folder, then the overlay");
  install->callback([&o] { o.command = Command::Install; });
  add_api(install, o);
  add_folder(install, o);
  add_download_options(install, o);
  install->add_option("--manifest", o.manifest, "the client manifest link (default: the one the server offers)")
      ->check(kNonEmpty);
  add_data(install, o);

  auto* update = app->add_subcommand("self-update", "replace a launcher executable with the server's release");
  update->callback([&o] { o.command = Command::SelfUpdate; });
  add_api(update, o);
  update->add_option("--exe", o.exe, "the launcher executable to replace (never this tool)")
      ->required()
      ->check(kNonEmpty);
  add_data(update, o);

  // Every option and flag may be given once.
  for (auto* command : app->get_subcommands({}))
    for (auto* option : command->get_options()) option->multi_option_policy(CLI::MultiOptionPolicy::Throw);
  return app;
}

}  // namespace

std::expected<Options, ParseStop> parse_options(std::span<const std::string> args) {
  Options options;
  auto app = make_app(options);
  // CLI11 takes the arguments last first.
  std::vector<std::string> reversed(args.rbegin(), args.rend());
  try {
    app->parse(reversed);
  } catch (const CLI::CallForHelp&) {
    // The help of the command that was named, else of the program.
    return std::unexpected(ParseStop{0, app->help()});
  } catch (const CLI::ParseError& e) {
    return std::unexpected(ParseStop{2, "velmora-cli: " + std::string(e.what()) + "\n" + app->help()});
  }
  return options;
}

}  // namespace velmora::cli
