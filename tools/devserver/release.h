// The launcher release that the status reply announces.
//
// ROOT/launcher.json describes it:
//   {"latest": "2.0.0",          version text, sent as written (required)
//    "file": "velmora-launcher", the executable in ROOT/launcher/ (required)
//    "required": false,          whether the update is mandatory (default false)
//    "sha256": "...",            overrides the file's digest (a wrong one on purpose)
//    "url": "..."}               overrides the link, BASE + "launcher/" + file
// and the status reply gets it as its "launcher" member. The file itself is
// served below "/launcher/" like every file route (Range, fault switches).
#pragma once

#include <expected>
#include <filesystem>
#include <string>

#include "overlay.h"

namespace velmora::devserver {

inline constexpr const char* kReleaseFile = "launcher.json";

// The status reply when ROOT/launcher.json exists: ROOT/status.json (a JSON
// object) with "launcher" set to the release, links made from `base`; or an
// error text when a file is missing or malformed.
std::expected<std::string, std::string> status_with_release(const std::filesystem::path& root,
                                                            const std::string& base, DigestCache& digests);

}  // namespace velmora::devserver
