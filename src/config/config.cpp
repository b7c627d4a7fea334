/*
 * Turns "config.json" into a Config that the rest of the launcher can use without further checks,
 * and writes it back without ever leaving a half-written file. Loading goes from the file's text
 * through the JSON records to normalize, which repairs the server list, the selection and the
 * thread count. Saving serialises first and then hands the text to write_atomic. The remaining
 * functions derive values from a loaded Config or locate folders, and keep no state of their own.
 */
#include "config/config.h"

#include <limits>

#include "url/url.h"
#include "json/json.h"
#include "logging/logging.h"
#include "platform/platform.h"

namespace velmora {

json::Expected<void> read_value(json::Reader& reader, AfterLaunch& out) {
  // The match is exact, including case, so "Close" is an error. On an error `out` keeps its
  // previous value.
  std::string s;
  if (auto r = json::read_value(reader, s); !r) return r;
  if (s == "minimize") out = AfterLaunch::Minimize;
  else if (s == "close") out = AfterLaunch::Close;
  else if (s == "nothing") out = AfterLaunch::Nothing;
  else return std::unexpected("unknown variant \"" + s + "\", expected one of \"minimize\", \"close\", \"nothing\"");
  return {};
}

json::Expected<json::Written> write_value(AfterLaunch v) {
  switch (v) {
    case AfterLaunch::Minimize: return json::Written("minimize");
    case AfterLaunch::Close: return json::Written("close");
    case AfterLaunch::Nothing: return json::Written("nothing");
  }
  // Reached only by a value that is none of the enumerators; it is written as the default setting.
  return json::Written("minimize");
}

template <>
struct json::Record<ServerPreset> {
  static const Fields<ServerPreset>& fields() {
    static const Fields<ServerPreset> f = {required("name", &ServerPreset::name),
                                           required("api_base", &ServerPreset::api_base)};
    return f;
  }
};

namespace {

// A count that does not make the file invalid when it is of the wrong type
// or sign: any other JSON value (which must still be well-formed) gives 0.
json::Field<Config> lenient_count(std::string_view key, std::uint64_t Config::*member) {
  // Only the read step of the ordinary field is replaced. The lambda captures the member pointer
  // by value because it outlives this call. Reading into a generic json::Value consumes the input
  // whatever its type, so -5 or "fast" becomes 0 and the fields after it can still be read.
  json::Field<Config> f = json::field(key, member);
  f.read = [member](json::Reader& reader, Config& c) -> json::Expected<void> {
    json::Value value;
    if (auto r = json::read_value(reader, value); !r) return r;
    c.*member = value.type == json::Value::Type::Unsigned ? value.unsigned_ : 0;
    return {};
  };
  return f;
}

}  // namespace

template <>
struct json::Record<Config> {
  static const Fields<Config>& fields() {
    static const Fields<Config> f = {
        field("client_dir", &Config::client_dir),
        field("servers", &Config::servers),
        field("selected", &Config::selected),
        field("after_launch", &Config::after_launch),
        field("skipped_update", &Config::skipped_update),
        field("download_threads", &Config::download_threads),
        lenient_count("download_speed_limit", &Config::download_speed_limit),
        field_unless_default("trusted_key", &Config::trusted_key),
    };
    return f;
  }
};

namespace {

// Tells placeholder and loopback entries from real ones. Only the host is compared for loopback,
// so the port and path do not matter, and the IPv6 form is matched with and without brackets. An
// address that does not parse or has no host is kept.
bool is_unwanted_server(const std::string& api_base) {
  if (api_base == kExampleApiBase) return true;
  auto parsed = url::parse(api_base);
  if (!parsed || !parsed->host()) return false;
  const std::string& host = *parsed->host();
  return host == "127.0.0.1" || host == "::1" || host == "[::1]" || host == "localhost";
}

void normalize(Config& c) {
  // The selection is remembered by address because the steps below shift the indices. With servers
  // {localhost, default, X} and `selected` 2, X is remembered, the list shrinks to {default, X}
  // and `selected` becomes 1.
  std::optional<std::string> remembered;
  if (c.selected < c.servers.size()) remembered = c.servers[c.selected].api_base;

  std::erase_if(c.servers, [](const ServerPreset& s) { return is_unwanted_server(s.api_base); });

  // This must follow the removal above: together they guarantee a list that is not empty, which
  // selected_server asserts.
  bool has_default = std::any_of(c.servers.begin(), c.servers.end(),
                                 [](const ServerPreset& s) { return s.api_base == kDefaultApiBase; });
  if (!has_default)
    c.servers.insert(c.servers.begin(), ServerPreset{std::string(kDefaultServerName), std::string(kDefaultApiBase)});

  // Index 0 stands when the old index was out of range or its server was dropped. Among entries
  // with the same address the first one wins.
  c.selected = 0;
  if (remembered) {
    for (std::size_t i = 0; i < c.servers.size(); ++i) {
      if (c.servers[i].api_base == *remembered) {
        c.selected = i;
        break;
      }
    }
  }
  c.download_threads = clamp_download_threads(c.download_threads);
}

}  // namespace

fs::path data_dir() {
  if (auto home = platform::env("VELMORA_LAUNCHER_HOME")) return platform::path_from_utf8(*home);
  if (auto appdata = platform::app_data_dir()) return *appdata / "VelmoraLauncher";
  return platform::temp_dir() / "VelmoraLauncher";
}

fs::path config_path() { return data_dir() / "config.json"; }

Config Config::load() {
  const fs::path path = config_path();
  // Any failure to read counts as having no settings and is not logged.
  auto text = platform::read_file(path);
  if (!text) return Config::defaults();

  auto parsed = parse_config(*text);
  if (!parsed) {
    logging::warn(logging::target::kConfig, "config " + platform::path_text(path) + " is broken (" + parsed.error() +
                                                "); using defaults");
    // Moving the broken file away keeps it from being overwritten by the next save. The replaced
    // extension turns "config.json" into "config.json.bad". A failed move is ignored, so start-up
    // still continues with the defaults.
    fs::path bad = path;
    bad.replace_extension("json.bad");
    (void)platform::move_replace(path, bad);
    return Config::defaults();
  }
  return std::move(*parsed);
}

std::expected<Config, std::string> parse_config(std::string_view text) {
  auto parsed = json::read<Config>(text);
  if (parsed) normalize(*parsed);
  return parsed;
}

const ServerPreset& selected_server(const Config& config) {
  VELMORA_ASSERT(!config.servers.empty());
  // The assertion comes first because size() - 1 would wrap around for an empty list. With 3
  // servers, a `selected` of 7 gives index 2.
  return config.servers[std::min<std::uint64_t>(config.selected, config.servers.size() - 1)];
}

std::string_view built_in_trusted_key() { return VELMORA_TRUSTED_KEY; }

std::string trusted_key_text(const Config& config, std::string_view built_in) {
  return std::string(built_in.empty() ? std::string_view(config.trusted_key) : built_in);
}

// For example, 0 becomes 1 and 40 becomes 16.
std::uint64_t clamp_download_threads(std::uint64_t n) { return std::clamp<std::uint64_t>(n, 1, 16); }

std::uint64_t speed_limit_bytes(std::uint64_t kib_per_second) {
  constexpr std::uint64_t kKiB = 1024;
  // Dividing the maximum avoids the multiplication that would wrap. The largest setting still
  // multiplied is 2^54 - 1; from 2^54 on the result is the 64-bit maximum.
  if (kib_per_second > std::numeric_limits<std::uint64_t>::max() / kKiB) return std::numeric_limits<std::uint64_t>::max();
  return kib_per_second * kKiB;
}

Result<std::string> serialize_config(const Config& config) {
  auto text = json::write(config, 2);
  if (!text) return std::unexpected(LauncherError::other(text.error()));
  return std::move(*text);
}

VoidResult save_config_file(const Config& config) {
  // Serialising comes before any file is touched, so a failure here leaves the saved settings as
  // they were.
  auto text = serialize_config(config);
  if (!text) return std::unexpected(text.error());
  return write_atomic(config_path(), *text);
}

VoidResult write_atomic(const fs::path& target, std::string_view bytes) {
  const fs::path parent = target.parent_path();
  // A bare file name has no parent, and there is then no folder to create.
  if (!parent.empty()) {
    std::error_code ec;
    fs::create_directories(parent, ec);
    if (ec) return std::unexpected(LauncherError::from_io(parent, ec));
  }
  // The temporary file sits beside the target so that the final rename stays within one folder.
  // Truncation discards what an interrupted write left there. Writes to the same target must not
  // overlap, since they share this name.
  const fs::path tmp = with_suffix(target, ".tmp");
  auto file = platform::File::open(tmp, platform::File::Mode::WriteTruncate);
  if (!file) return std::unexpected(LauncherError::from_io(tmp, file.error()));
  if (auto ec = file->write_all(bytes)) return std::unexpected(LauncherError::from_io(tmp, ec));
  // The order matters: without the flush before the rename, a crash could leave the target's name
  // on incomplete data. Closing comes before the move because Windows can refuse to rename a file
  // that is still open.
  if (auto ec = file->flush_to_disk()) return std::unexpected(LauncherError::from_io(tmp, ec));
  if (auto ec = file->close()) return std::unexpected(LauncherError::from_io(tmp, ec));
  if (auto ec = platform::move_replace(tmp, target)) return std::unexpected(LauncherError::from_io(target, ec));
  return {};
}

fs::path with_suffix(const fs::path& path, std::string_view suffix) {
  fs::path out = path;
  // Unlike `/=`, `+=` adds no separator, so the result is a sibling of `path`.
  out += std::string(suffix);
  return out;
}

std::optional<fs::path> detect_portable_game_folder() {
  auto exe = platform::current_exe_path();
  if (!exe || !exe->has_parent_path()) return std::nullopt;
  fs::path folder = exe->parent_path();
  // A folder of that name does not count, and neither does a failed lookup.
  auto meta = platform::metadata(folder / kGameExeName);
  if (meta && meta->is_file) return folder;
  return std::nullopt;
}

std::optional<fs::path> effective_game_folder(const std::optional<fs::path>& detected, const Config& config) {
  if (detected) return detected;
  return config.client_dir;
}

}  // namespace velmora
