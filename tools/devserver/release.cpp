#include "release.h"

#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <type_traits>

#include "system.h"

namespace velmora::devserver {
namespace fs = std::filesystem;
using json = nlohmann::ordered_json;
namespace {

std::expected<json, std::string> read_json(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::unexpected("cannot read " + file.string());
  std::ostringstream text;
  text << in.rdbuf();
  json value = json::parse(text.str(), nullptr, false);
  if (value.is_discarded()) return std::unexpected(file.string() + " is not valid JSON");
  return value;
}

// The member `key` of the release description when it has the wanted type.
template <class T>
std::expected<std::optional<T>, std::string> member(const json& release, const char* key) {
  auto it = release.find(key);
  if (it == release.end()) return std::nullopt;
  const bool fits = std::is_same_v<T, bool> ? it->is_boolean() : it->is_string();
  if (!fits) return std::unexpected(std::string(kReleaseFile) + ": \"" + key + "\" has the wrong type");
  return it->get<T>();
}

std::expected<json, std::string> release_record(const fs::path& root, const std::string& base,
                                                DigestCache& digests) {
  auto release = read_json(root / kReleaseFile);
  if (!release) return std::unexpected(release.error());
  if (!release->is_object()) return std::unexpected(std::string(kReleaseFile) + " is not a JSON object");
  auto latest = member<std::string>(*release, "latest");
  auto file = member<std::string>(*release, "file");
  auto required = member<bool>(*release, "required");
  auto sha256 = member<std::string>(*release, "sha256");
  auto url = member<std::string>(*release, "url");
  auto signature = member<std::string>(*release, "signature");
  for (const auto* text : {&latest, &file, &sha256, &url, &signature})
    if (!*text) return std::unexpected(text->error());
  if (!required) return std::unexpected(required.error());
  if (!*latest || !*file) return std::unexpected(std::string(kReleaseFile) + " needs \"latest\" and \"file\"");

  auto path = resolve_inside(root / "launcher", **file);
  auto stat = path ? stat_file(*path) : std::nullopt;
  if (!stat) return std::unexpected("no file launcher/" + **file);
  if (!*sha256) {
    auto digest = digests.digest(*path, stat->size, stat->modified_ns);
    if (!digest) return std::unexpected(digest.error());
    *sha256 = *digest;
  }
  json record = {{"latest", **latest},
                 {"url", url->value_or(base + "launcher/" + percent_encode_path(**file))},
                 {"sha256", **sha256},
                 {"required", required->value_or(false)}};
  if (*signature) record["signature"] = **signature;
  return record;
}

}  // namespace

std::expected<std::string, std::string> status_with_release(const fs::path& root, const std::string& base,
                                                            DigestCache& digests) {
  auto status = read_json(root / "status.json");
  if (!status) return std::unexpected(status.error());
  if (!status->is_object()) return std::unexpected("status.json is not a JSON object");
  auto release = release_record(root, base, digests);
  if (!release) return std::unexpected(release.error());
  (*status)["launcher"] = std::move(*release);
  return status->dump(-1, ' ', false, json::error_handler_t::replace);
}

}  // namespace velmora::devserver
