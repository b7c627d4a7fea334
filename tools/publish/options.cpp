/*
 * Turns the command lines for publishing and for key generation into option structs, or into a
 * ParseStop with the text to show and the exit code. Each parser describes its options to a CLI11
 * app and hands it to one shared helper, which turns the library's exceptions into that result.
 * Publishing options that may be absent are first parsed into local optionals and moved into the
 * result only once the whole line has been accepted.
 */
#include "options.h"

#include <CLI/CLI.hpp>

#include <optional>
#include <thread>
#include <vector>

namespace velmora::publish_tool {

namespace {

constexpr const char* kFooter =
    "Writes below --out everything the launcher requests, relative to its API base: api/v1/client/manifest,\n"
    "the full-install manifest client/<sha256>.json, the content below data/ and raw/, and with --launcher\n"
    "launcher.json. Content files are named by their SHA-256 and never change; the manifests are replaced\n"
    "last, atomically. Exit status: 0 published, 1 failed (--out left as it was), 2 bad command line.\n"
    "velmora-publish keygen --out FILE writes a new signing key (see keygen --help).";

constexpr const char* kKeygenFooter =
    "Writes a new Ed25519 private key to FILE (PEM, as openssl genpkey -algorithm ed25519 writes it; never over an\n"
    "existing file; readable by its owner only) and prints its public key, the base64 of 32 bytes, for the\n"
    "launcher: -DVELMORA_TRUSTED_KEY=KEY when it is built, or \"trusted_key\" in its config.json.";

// A CLI11 validator returns its error text, so an empty string means the value is accepted.
const CLI::Validator kNonEmpty(
    [](std::string& value) { return value.empty() ? std::string("needs a value") : std::string(); }, "", "");

// Parses `args` with `app`: nothing when they are the options, else why
// parsing stopped (help asked for, or a wrong command line, named after the
// program as `app` is).
std::optional<ParseStop> parse_with(CLI::App& app, std::span<const std::string> args) {
  // CLI11 takes arguments from the back of the vector, so they go in reversed: `--out k.pem` is
  // passed as `k.pem`, `--out`.
  std::vector<std::string> reversed(args.rbegin(), args.rend());
  try {
    app.parse(reversed);
  } catch (const CLI::CallForHelp&) {
    // CallForHelp is itself a kind of ParseError, so its handler must stay first; otherwise asking
    // for help would end with exit code 2.
    return ParseStop{0, app.help()};
  } catch (const CLI::ParseError& e) {
    return ParseStop{2, app.get_name() + ": " + std::string(e.what()) + "\n" + app.help()};
  }
  return std::nullopt;
}

}  // namespace

// Expects the arguments after the word `keygen`, which the caller has already removed.
std::expected<KeygenOptions, ParseStop> parse_keygen_options(std::span<const std::string> args) {
  KeygenOptions o;
  CLI::App app("velmora-publish keygen: a new signing key", "velmora-publish keygen");
  app.get_formatter()->label("Usage", "usage");
  app.footer(kKeygenFooter);
  app.add_option("--out", o.out, "the private key file to write")->required()->check(kNonEmpty);
  if (auto stop = parse_with(app, args)) return std::unexpected(std::move(*stop));
  return o;
}

std::expected<publish::PublishOptions, ParseStop> parse_options(std::span<const std::string> args) {
  publish::PublishOptions o;
  // hardware_concurrency may return 0 when the number of cores is unknown; the default is then 1
  // thread. It is set before parsing, so `--jobs` overrides it.
  o.jobs = std::max(1u, std::thread::hardware_concurrency());
  // Optionals keep an option that was not given apart from one that was.
  std::optional<std::filesystem::path> client, overlay, launcher, status, news, signing_key;
  std::optional<std::string> base_url, launcher_version;
  bool required = false;

  CLI::App app("velmora-publish: a client folder and its overlay as static files for the launcher",
               "velmora-publish");
  app.get_formatter()->label("Usage", "usage");
  app.get_formatter()->column_width(28);
  app.footer(kFooter);
  app.add_option("--client", client, "the stock client folder (full installation)")->check(kNonEmpty);
  app.add_option("--overlay", overlay, "the overlay folder (files kept in every game folder)")->check(kNonEmpty);
  app.add_option("--out", o.out, "the tree to write (made when missing)")->required()->check(kNonEmpty);
  app.add_option("--version", o.version, "the version text of this release");
  app.add_option("--base-url", base_url, "absolute address the content is served from (a CDN); needed with --client")
      ->check(kNonEmpty);
  auto* release = app.add_option("--launcher", launcher, "a launcher build to offer as the update")->check(kNonEmpty);
  auto* release_version =
      app.add_option("--launcher-version", launcher_version, "its version, X.Y.Z")->check(kNonEmpty);
  auto* must = app.add_flag("--required", required, "the update is mandatory");
  // The launcher build and its version must be given together: either one alone is a command line
  // error. `--required` needs the build, and through it the version.
  release->needs(release_version);
  release_version->needs(release);
  must->needs(release);
  app.add_option("--status", status, "a status reply to serve as api/v1/status")->check(kNonEmpty);
  app.add_option("--news", news, "a news reply to serve as api/v1/news")->check(kNonEmpty);
  app.add_option("--level", o.level, "Zstandard level, 1 to 19")->capture_default_str();
  app.add_option("--patch-history", o.patch_history,
                 "patches from up to K earlier versions of each changed overlay file (0: none)")
      ->capture_default_str()
      ->check(CLI::Range(0, 16));
  app.add_option("--jobs", o.jobs, "threads (default: the number of cores)")->check(CLI::Range(1, 256));
  app.add_option("--signing-key", signing_key, "sign the manifests and the release with this private key (PEM)")
      ->check(kNonEmpty);
  // An option given twice is an error instead of one value silently winning; this covers flags
  // too, so `--required --required` is refused. The loop reaches only options already added, so it
  // has to stay after the last of them.
  for (auto* option : app.get_options()) option->multi_option_policy(CLI::MultiOptionPolicy::Throw);

  if (auto stop = parse_with(app, args)) return std::unexpected(std::move(*stop));
  o.client = client;
  o.overlay = overlay;
  o.status = status;
  o.news = news;
  o.signing_key = signing_key;
  // The stored address ends in a slash either way: one ending in `/data` becomes `/data/`, and one
  // ending in `/data/` is kept. Without the option, the field is left as it was.
  if (base_url) o.base_url = *base_url + (base_url->ends_with('/') ? "" : "/");
  // The version can be dereferenced without a check because the parse fails when `--launcher`
  // comes without `--launcher-version`.
  if (launcher) o.launcher = publish::ReleaseInput{*launcher, *launcher_version, required};
  return o;
}

}  // namespace velmora::publish_tool
