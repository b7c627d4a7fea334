// UTS #46 conformance data as the URL Standard uses it (web-platform-tests
// IdnaTestV2.json). Each input is run twice: through domain_to_ascii, and as
// the host of "https://{input}/x" the way the web platform's own test runs
// it, which adds the host parser's checks (forbidden code points, IPv4).
// A null output means both must fail.
#include <gtest/gtest.h>

#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "url/url.h"
#include "url/wpt_data.h"

namespace velmora::url {
namespace {

struct IdnaException {
  const char* input;
  const char* reason;
};

// Inputs this implementation does not pass, with the reason. Characters
// added to Unicode after version 14 (the version of the installed libidn2
// and libunistring data) would belong here, grouped by that reason; the
// current data has none. An input listed here that passes fails the test.
std::vector<IdnaException> known_idna_exceptions() { return {}; }

std::optional<std::string> check_domain_to_ascii(const std::string& input, const nlohmann::json& output) {
  const auto result = domain_to_ascii(input);
  // The URL Standard turns an empty result into failure; the UTS #46 data
  // lists the empty input with an empty output.
  const bool expect_failure = output.is_null() || output.get<std::string>().empty();
  if (expect_failure) {
    if (result) return "domain_to_ascii gave \"" + *result + "\", expected failure";
    return std::nullopt;
  }
  const std::string expected = output.get<std::string>();
  if (!result) return "domain_to_ascii failed (" + result.error() + "), expected \"" + expected + "\"";
  if (*result != expected) return "domain_to_ascii gave \"" + *result + "\", expected \"" + expected + "\"";
  return std::nullopt;
}

std::optional<std::string> check_as_url_host(const std::string& input, const nlohmann::json& output) {
  if (input.empty()) return std::nullopt;  // "https:///x" has host "x"; not expressible as a URL
  const auto url = parse("https://" + input + "/x");
  if (output.is_null()) {
    if (url) return "URL parsed as \"" + url->href() + "\", expected failure";
    return std::nullopt;
  }
  const std::string expected = output.get<std::string>();
  if (!url) return "URL failed (" + url.error() + "), expected host \"" + expected + "\"";
  if (url->host() != expected || url->href() != "https://" + expected + "/x") {
    return "URL gave \"" + url->href() + "\", expected host \"" + expected + "\"";
  }
  return std::nullopt;
}

TEST(IdnaConformance, EveryEntryOfTheUts46TestDataPasses) {
  test_data::expect_conformance(
      "IdnaTestV2.json", known_idna_exceptions(),
      [](const nlohmann::json& entry) -> std::optional<std::string> {
        const std::string input = entry["input"].get<std::string>();
        auto problem = check_domain_to_ascii(input, entry["output"]);
        if (!problem) problem = check_as_url_host(input, entry["output"]);
        return problem;
      },
      [](const nlohmann::json& entry, const IdnaException& e) { return entry["input"].get<std::string>() == e.input; },
      [](const nlohmann::json& entry) {
        return "input " + entry["input"].dump() + " (" + entry.value("comment", "no errors") + ")";
      });
}

}  // namespace
}  // namespace velmora::url
