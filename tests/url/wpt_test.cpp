// The URL Standard's conformance data (web-platform-tests urltestdata.json):
// every entry is parsed, against its base when it has one, and the result is
// compared with the expected serialisation and components, or must fail.
#include <gtest/gtest.h>

#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "url/url.h"
#include "url/wpt_data.h"

namespace velmora::url {
namespace {

struct KnownException {
  const char* input;
  const char* base;  // nullptr: the entry has no base
  const char* reason;
};

// Entries this parser does not pass, each with the reason. The test fails
// when an entry listed here passes, so the list cannot go stale.
std::vector<KnownException> known_exceptions() { return {}; }

bool same_base(const nlohmann::json& base, const char* listed) {
  return listed == nullptr ? base.is_null() : (base.is_string() && base.get<std::string>() == listed);
}

std::string search_of(const std::optional<std::string>& value, char prefix) {
  return value && !value->empty() ? prefix + *value : std::string();
}

// Compares one parsed URL with the entry's expectations; returns a
// description of the first difference, or nothing.
std::optional<std::string> compare(const Url& url, const nlohmann::json& entry) {
  const std::string hostname = url.host().value_or("");
  const std::string port = url.port() ? std::to_string(*url.port()) : "";
  const std::pair<const char*, std::string> actual[] = {
      {"href", url.href()},
      {"protocol", url.scheme() + ":"},
      {"username", url.username()},
      {"password", url.password()},
      {"hostname", hostname},
      {"host", port.empty() ? hostname : hostname + ":" + port},
      {"port", port},
      {"pathname", url.path()},
      {"search", search_of(url.query(), '?')},
      {"hash", search_of(url.fragment(), '#')},
  };
  for (const auto& [key, value] : actual) {
    if (!entry.contains(key)) continue;
    const std::string expected = entry[key].get<std::string>();
    if (value != expected) return std::string(key) + " is \"" + value + "\", expected \"" + expected + "\"";
  }
  return std::nullopt;
}

// Runs one entry; returns why it does not pass, or nothing when it passes.
std::optional<std::string> run_entry(const nlohmann::json& entry) {
  const std::string input = entry["input"].get<std::string>();
  const bool expect_failure = entry.value("failure", false);
  std::optional<Url> base;
  if (!entry["base"].is_null()) {
    auto parsed_base = parse(entry["base"].get<std::string>());
    if (!parsed_base) {
      if (expect_failure) return std::nullopt;
      return "base does not parse: " + parsed_base.error();
    }
    base = std::move(*parsed_base);
  }
  auto url = parse(input, base ? &*base : nullptr);
  if (expect_failure) {
    if (url) return "parsed as \"" + url->href() + "\", expected failure";
    return std::nullopt;
  }
  if (!url) return "failed (" + url.error() + "), expected \"" + entry["href"].get<std::string>() + "\"";
  return compare(*url, entry);
}

TEST(UrlConformance, EveryEntryOfTheStandardsTestDataPasses) {
  test_data::expect_conformance(
      "urltestdata.json", known_exceptions(), run_entry,
      [](const nlohmann::json& entry, const KnownException& e) {
        return entry["input"].get<std::string>() == e.input && same_base(entry["base"], e.base);
      },
      [](const nlohmann::json& entry) { return "input " + entry["input"].dump() + " base " + entry["base"].dump(); });
}

}  // namespace
}  // namespace velmora::url
