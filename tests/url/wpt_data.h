// Loads the web-platform-tests URL data files kept in tests/url/data (see
// the README there for their origin and licence).
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace velmora::url::test_data {

// The data files are JavaScript-flavoured JSON: a few strings hold lone
// UTF-16 surrogates, which a browser turns into U+FFFD before the URL parser
// sees them. The same is done here so that a strict JSON reader accepts them.
inline std::string replace_lone_surrogates(const std::string& text) {
  auto is_escape = [&](std::size_t i, char first_low, char first_high) {
    if (i + 6 > text.size() || text[i] != '\\' || text[i + 1] != 'u') return false;
    const char a = static_cast<char>(std::tolower(static_cast<unsigned char>(text[i + 2])));
    const char b = static_cast<char>(std::tolower(static_cast<unsigned char>(text[i + 3])));
    return a == 'd' && b >= first_low && b <= first_high;
  };
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == '\\') {
      out.append(text, i, 2);
      i += 2;
    } else if (is_escape(i, '8', 'b')) {
      if (is_escape(i + 6, 'c', 'f')) {
        out.append(text, i, 12);
        i += 12;
      } else {
        out += "\\ufffd";
        i += 6;
      }
    } else if (is_escape(i, 'c', 'f')) {
      out += "\\ufffd";
      i += 6;
    } else {
      out.push_back(text[i]);
      ++i;
    }
  }
  return out;
}

inline nlohmann::json load_test_data(const std::string& name) {
  std::ifstream in(std::string(VELMORA_TESTDATA_DIR) + "/" + name, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return nlohmann::json::parse(replace_lone_surrogates(text.str()));
}

// Runs every test object of a data file (comment strings are skipped).
// `check(entry)` gives the problem with the entry, none when it passes;
// `covers(entry, exception)` tells whether a known exception (with .input
// and .reason) names the entry; `describe(entry)` names it in messages.
// An entry that fails must be a known exception, a known exception must
// still fail, and every known exception must match an entry, so the table
// stays honest.
template <class Exception, class Check, class Covers, class Describe>
void expect_conformance(const std::string& file, const std::vector<Exception>& exceptions, Check check,
                        Covers covers, Describe describe) {
  const nlohmann::json data = load_test_data(file);
  std::vector<bool> exception_seen(exceptions.size(), false);
  int entries = 0;
  int passed = 0;
  for (const nlohmann::json& entry : data) {
    if (!entry.is_object()) continue;  // comment strings
    ++entries;
    const std::optional<std::string> problem = check(entry);
    if (!problem) ++passed;

    bool listed = false;
    for (std::size_t i = 0; i < exceptions.size(); ++i) {
      if (!covers(entry, exceptions[i])) continue;
      listed = true;
      exception_seen[i] = true;
      EXPECT_TRUE(problem.has_value()) << describe(entry) << " is listed as a known exception ("
                                       << exceptions[i].reason << ") but passes";
    }
    if (!listed) EXPECT_FALSE(problem.has_value()) << describe(entry) << ": " << problem.value_or("");
  }
  for (std::size_t i = 0; i < exceptions.size(); ++i)
    EXPECT_TRUE(exception_seen[i]) << "known exception \"" << exceptions[i].input << "\" matches no entry";
  ASSERT_GT(entries, 0) << "no test entries in " << file;
  std::cout << file << ": " << passed << " of " << entries << " entries pass\n";
}

}  // namespace velmora::url::test_data
