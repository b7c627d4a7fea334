// The launcher's data folder and its settings file "config.json".
//
// Config is loaded once at start-up (never failing: a missing file gives the
// defaults, a broken one is moved aside to "config.json.bad"), lives in App
// and is changed and saved only on the main thread. Tasks get copies of the
// values they need. write_atomic is the one way every settings-like file of
// the launcher reaches the disk.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error/launcher_error.h"

namespace velmora {

namespace fs = std::filesystem;

// The project's API address, and the placeholder address that examples used
// and that old settings files may still contain.
inline constexpr std::string_view kDefaultApiBase = "https://launcher.velmora.games/";
inline constexpr std::string_view kExampleApiBase = "https://launcher.example.com/";
inline constexpr std::string_view kDefaultServerName = "Германия";

enum class AfterLaunch { Minimize, Close, Nothing };

struct ServerPreset {
  std::string name;
  std::string api_base;
  friend bool operator==(const ServerPreset&, const ServerPreset&) = default;
};

struct Config {
  std::optional<fs::path> client_dir;
  std::vector<ServerPreset> servers = {{std::string(kDefaultServerName), std::string(kDefaultApiBase)}};
  std::uint64_t selected = 0;
  AfterLaunch after_launch = AfterLaunch::Minimize;
  std::optional<std::string> skipped_update;
  std::uint64_t download_threads = 4;
  // KiB per second that the downloads of a task take together; 0 for no
  // limit. A value of the wrong type or sign loads as 0.
  std::uint64_t download_speed_limit = 0;
  // The public key (base64 of its 32 bytes) whose signatures the server's
  // manifests and launcher releases must carry; empty: none. Used only
  // when the program has no key built in (trusted_key_text). Written to the
  // file only when set.
  std::string trusted_key;

  friend bool operator==(const Config&, const Config&) = default;

  static Config defaults() { return Config{}; }
  // Reads, checks and normalises config_path(); see config.cpp for the rules.
  static Config load();
};

// The settings that the text of a "config.json" holds: read by the strict
// JSON rules, then normalised as load() does (unwanted servers dropped, the
// default server present, `selected` following its server, the thread count
// clamped). The error is the JSON reader's description.
std::expected<Config, std::string> parse_config(std::string_view text);

// The data folder: $VELMORA_LAUNCHER_HOME verbatim, else the per-user
// application data folder joined with "VelmoraLauncher", else the temporary
// folder joined with "VelmoraLauncher". Not created here.
fs::path data_dir();
fs::path config_path();

// The server the settings point at; a stale index is clamped to the last one.
const ServerPreset& selected_server(const Config& config);

// The key built into the program (-DVELMORA_TRUSTED_KEY=...), empty when
// it has none.
std::string_view built_in_trusted_key();

// The public key text the tasks check signatures with: the built-in key when
// the program has one (a setting cannot replace the key the operator built
// in), else the settings' `trusted_key`; empty: no checks.
std::string trusted_key_text(const Config& config, std::string_view built_in = built_in_trusted_key());

// Clamps a thread count into 1..=16.
std::uint64_t clamp_download_threads(std::uint64_t n);

// The speed limit setting (KiB/s) in bytes per second; 0 stays 0 (none),
// and a setting too large for 64 bits gives the largest rate.
[[nodiscard]] std::uint64_t speed_limit_bytes(std::uint64_t kib_per_second);

// The settings as written to "config.json": two-space pretty JSON, keys in
// declaration order, no trailing newline. Fails with Other for a client
// folder that is no valid UTF-8.
Result<std::string> serialize_config(const Config& config);
// Serialises and writes config_path() with write_atomic.
VoidResult save_config_file(const Config& config);

// Writes `bytes` to `target` through the sibling "{target}.tmp": creates the
// parent folders, writes, flushes to disk, then renames over the target, so
// the target is either the old or the new content, never a mix.
VoidResult write_atomic(const fs::path& target, std::string_view bytes);

// The path's full text with `suffix` appended ("config.json" + ".tmp").
fs::path with_suffix(const fs::path& path, std::string_view suffix);

// The folder of the running executable when it holds "Drovnika.exe" (a
// portable installation next to the launcher).
std::optional<fs::path> detect_portable_game_folder();

// The detected portable folder, else the configured one, else none.
std::optional<fs::path> effective_game_folder(const std::optional<fs::path>& detected, const Config& config);

}  // namespace velmora
