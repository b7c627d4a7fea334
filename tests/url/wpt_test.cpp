// The URL Standard's conformance data (web-platform-tests urltestdata.json):
// every entry is parsed, against its base when it has one, and the result is
// compared with the expected serialisation and components, or must fail.
#include <gtest/gtest.h>

#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "api/url.h"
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
  const nlohmann::json data = test_data::load_test_data("urltestdata.json");
  const std::vector<KnownException> exceptions = known_exceptions();
  std::vector<bool> exception_seen(exceptions.size(), false);

  int entries = 0;
  int passed = 0;
  for (const nlohmann::json& entry : data) {
    if (!entry.is_object()) continue;  // comment strings
    ++entries;
    const auto problem = run_entry(entry);
    if (!problem) ++passed;

    const std::string description = "input " + entry["input"].dump() + " base " + entry["base"].dump();
    bool listed = false;
    for (std::size_t i = 0; i < exceptions.size(); ++i) {
      if (entry["input"].get<std::string>() == exceptions[i].input && same_base(entry["base"], exceptions[i].base)) {
        listed = true;
        exception_seen[i] = true;
        EXPECT_TRUE(problem.has_value()) << description << " is listed as a known exception ("
                                         << exceptions[i].reason << ") but passes";
      }
    }
    if (!listed) {
      EXPECT_FALSE(problem.has_value()) << description << ": " << problem.value_or("");
    }
  }
  for (std::size_t i = 0; i < exceptions.size(); ++i) {
    EXPECT_TRUE(exception_seen[i]) << "known exception for input \"" << exceptions[i].input
                                   << "\" matches no entry of the data";
  }
  ASSERT_GT(entries, 0) << "no test entries in urltestdata.json";
  std::cout << "urltestdata.json: " << passed << " of " << entries << " entries pass\n";
}

}  // namespace
}  // namespace velmora::url
