// Launcher versions and the check of a release the server announces.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string_view>

#include "api/records.h"

namespace velmora::ui {

// The launcher's own version.
inline constexpr const char* kLauncherVersion = "1.0.0";

struct Version {
  std::uint64_t major = 0, minor = 0, patch = 0;
  friend auto operator<=>(const Version&, const Version&) = default;
};

// "v2.5.0-beta" → 2.5.0, " 1.10 " → 1.10.0; none for "1.2.3.4", "1..2", "1.x", "".
std::optional<Version> parse_version(std::string_view text);

// A release is valid when its version parses and is newer than `current`,
// its link is not blank and its digest is 64 hex digits (both trimmed).
bool is_valid_release(const api::LauncherInfo& release, std::string_view current);

}  // namespace velmora::ui
