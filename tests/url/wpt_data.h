// Loads the web-platform-tests URL data files from the shared test data folder.
#pragma once

#include <cctype>
#include <fstream>
#include <sstream>
#include <string>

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

}  // namespace velmora::url::test_data
