#include "faults.h"

#include <array>
#include <limits>
#include <utility>

namespace velmora::devserver {
namespace {

using json = nlohmann::json;

constexpr std::array<std::pair<std::string_view, FaultKind>, 10> kKinds = {{
    {"stall_after", FaultKind::StallAfter},
    {"close_after", FaultKind::CloseAfter},
    {"ignore_range", FaultKind::IgnoreRange},
    {"wrong_content_range", FaultKind::WrongContentRange},
    {"status", FaultKind::Status},
    {"redirect", FaultKind::Redirect},
    {"redirect_to", FaultKind::RedirectTo},
    {"trickle", FaultKind::Trickle},
    {"never_answer", FaultKind::NeverAnswer},
    {"endless", FaultKind::Endless},
}};

std::string_view kind_name(FaultKind kind) {
  for (const auto& [name, k] : kKinds) {
    if (k == kind) return name;
  }
  return "?";
}

std::expected<std::uint64_t, std::string> unsigned_field(const json& object, const char* key,
                                                         std::uint64_t min, std::uint64_t max) {
  const json& value = object.at(key);
  if (!value.is_number_unsigned()) {
    return std::unexpected(std::string("\"") + key + "\" must be a non-negative integer");
  }
  auto number = value.get<std::uint64_t>();
  if (number < min || number > max) {
    return std::unexpected(std::string("\"") + key + "\" must be between " + std::to_string(min) +
                           " and " + std::to_string(max));
  }
  return number;
}

std::expected<std::string, std::string> string_field(const json& object, const char* key) {
  const json& value = object.at(key);
  if (!value.is_string()) return std::unexpected(std::string("\"") + key + "\" must be a string");
  return value.get<std::string>();
}

std::string guess_content_type(const std::string& body) {
  auto start = body.find_first_not_of(" \t\r\n");
  if (start == std::string::npos) return "text/plain; charset=utf-8";
  if (body[start] == '{' || body[start] == '[') return "application/json";
  return "text/html; charset=utf-8";
}

std::expected<Fault, std::string> parse_fault(const json& object) {
  if (!object.is_object()) return std::unexpected("a fault must be a JSON object");
  static constexpr std::array<std::string_view, 10> kKeys = {
      "path", "kind", "bytes", "status", "body", "content_type", "hops", "location", "interval_ms", "count"};
  for (const auto& [key, value] : object.items()) {
    bool known = false;
    for (auto k : kKeys) known = known || k == key;
    if (!known) return std::unexpected("unknown key \"" + key + "\"");
  }
  if (!object.contains("path") || !object.contains("kind")) {
    return std::unexpected("a fault needs \"path\" and \"kind\"");
  }

  Fault fault;
  auto path = string_field(object, "path");
  if (!path) return std::unexpected(path.error());
  if (*path != "*" && !path->starts_with("/")) {
    return std::unexpected("\"path\" must be \"*\" or start with \"/\"");
  }
  fault.path = *path;

  auto kind = string_field(object, "kind");
  if (!kind) return std::unexpected(kind.error());
  bool found = false;
  for (const auto& [name, k] : kKinds) {
    if (name == *kind) {
      fault.kind = k;
      found = true;
    }
  }
  if (!found) return std::unexpected("unknown kind \"" + *kind + "\"");

  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  constexpr auto kMax32 = std::numeric_limits<std::uint32_t>::max();
  bool redirecting = fault.kind == FaultKind::Redirect || fault.kind == FaultKind::RedirectTo;

  if (object.contains("bytes")) {
    bool positive = fault.kind == FaultKind::Trickle || fault.kind == FaultKind::WrongContentRange;
    auto bytes = unsigned_field(object, "bytes", positive ? 1 : 0, kMax);
    if (!bytes) return std::unexpected(bytes.error());
    fault.bytes = *bytes;
  } else if (fault.kind == FaultKind::Trickle) {
    fault.bytes = 1024;
  } else if (fault.kind == FaultKind::WrongContentRange) {
    fault.bytes = 1;
  }

  if (object.contains("status")) {
    auto status = redirecting ? unsigned_field(object, "status", 300, 399) : unsigned_field(object, "status", 100, 599);
    if (!status) return std::unexpected(status.error());
    fault.status = static_cast<int>(*status);
  } else {
    fault.status = redirecting ? 302 : fault.kind == FaultKind::Endless ? 200 : 500;
  }

  if (object.contains("body")) {
    const json& body = object.at("body");
    fault.body = body.is_string() ? body.get<std::string>() : body.dump();
  }
  if (object.contains("content_type")) {
    auto type = string_field(object, "content_type");
    if (!type) return std::unexpected(type.error());
    fault.content_type = *type;
  } else {
    fault.content_type = guess_content_type(fault.body);
  }

  if (object.contains("hops")) {
    auto hops = unsigned_field(object, "hops", 1, 1000000);
    if (!hops) return std::unexpected(hops.error());
    fault.hops = static_cast<std::uint32_t>(*hops);
  }
  if (object.contains("location")) {
    auto location = string_field(object, "location");
    if (!location) return std::unexpected(location.error());
    fault.location = *location;
  } else if (fault.kind == FaultKind::RedirectTo) {
    return std::unexpected("redirect_to needs \"location\"");
  }
  if (object.contains("interval_ms")) {
    auto interval = unsigned_field(object, "interval_ms", 0, kMax32);
    if (!interval) return std::unexpected(interval.error());
    fault.interval_ms = static_cast<std::uint32_t>(*interval);
  }
  if (object.contains("count")) {
    auto count = unsigned_field(object, "count", 1, kMax);
    if (!count) return std::unexpected(count.error());
    fault.count = *count;
  }
  return fault;
}

}  // namespace

std::expected<std::vector<Fault>, std::string> parse_faults(std::string_view json_text) {
  json document = json::parse(json_text, nullptr, false);
  if (document.is_discarded()) return std::unexpected("faults: not valid JSON");
  std::vector<Fault> faults;
  if (!document.is_array()) document = json::array({document});
  for (std::size_t i = 0; i < document.size(); ++i) {
    auto fault = parse_fault(document[i]);
    if (!fault) return std::unexpected("fault " + std::to_string(i + 1) + ": " + fault.error());
    faults.push_back(std::move(*fault));
  }
  return faults;
}

nlohmann::ordered_json fault_to_json(const Fault& fault) {
  nlohmann::ordered_json out;
  out["path"] = fault.path;
  out["kind"] = kind_name(fault.kind);
  out["bytes"] = fault.bytes;
  out["status"] = fault.status;
  out["body"] = fault.body;
  out["content_type"] = fault.content_type;
  out["hops"] = fault.hops;
  out["location"] = fault.location;
  out["interval_ms"] = fault.interval_ms;
  out["count"] = fault.count ? nlohmann::ordered_json(*fault.count) : nlohmann::ordered_json(nullptr);
  return out;
}

bool fault_path_matches(std::string_view pattern, std::string_view path) {
  if (pattern.ends_with('*')) return path.starts_with(pattern.substr(0, pattern.size() - 1));
  return pattern == path;
}

void FaultTable::add(std::vector<Fault> faults) {
  std::lock_guard lock(mutex_);
  for (auto& fault : faults) faults_.push_back(std::move(fault));
}

void FaultTable::clear() {
  std::lock_guard lock(mutex_);
  faults_.clear();
}

std::optional<Fault> FaultTable::take(std::string_view path, bool skip_redirects) {
  if (path.starts_with("/__")) return std::nullopt;
  std::lock_guard lock(mutex_);
  for (auto it = faults_.begin(); it != faults_.end(); ++it) {
    if (!fault_path_matches(it->path, path)) continue;
    if (skip_redirects && (it->kind == FaultKind::Redirect || it->kind == FaultKind::RedirectTo)) continue;
    Fault fault = *it;
    if (it->count && --*it->count == 0) faults_.erase(it);
    return fault;
  }
  return std::nullopt;
}

std::size_t FaultTable::size() const {
  std::lock_guard lock(mutex_);
  return faults_.size();
}

nlohmann::ordered_json FaultTable::to_json() const {
  std::lock_guard lock(mutex_);
  auto list = nlohmann::ordered_json::array();
  for (const auto& fault : faults_) list.push_back(fault_to_json(fault));
  return list;
}

}  // namespace velmora::devserver
