/*
 * Reads inputs and dictionaries from disk into byte vectors and writes inputs back under their
 * hash. Reading inputs takes two steps, names to paths and then a path to bytes, and neither step
 * prints a message. A dictionary is all or nothing: one malformed line rejects the whole file.
 */
#include "inputs.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <fstream>
#include <iterator>

#include "watch.h"

namespace velmora::fuzz {

namespace fs = std::filesystem;

std::optional<Bytes> read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<fs::path> input_files(const std::vector<std::string>& names) {
  std::vector<fs::path> out;
  for (const auto& name : names) {
    std::error_code ec;
    // A name that does not exist is no directory either, so it passes through as a file and the
    // failure shows up when it is read.
    if (!fs::is_directory(name, ec)) {
      out.emplace_back(name);
      continue;
    }
    std::vector<fs::path> inside;
    for (const auto& e : fs::directory_iterator(name, ec))
      if (e.is_regular_file(ec)) inside.push_back(e.path());
    std::sort(inside.begin(), inside.end());
    out.insert(out.end(), inside.begin(), inside.end());
  }
  return out;
}

namespace {

// The token between the first and the last double quote of `line`.
Bytes unquote(const std::string& line, std::size_t open, std::size_t close) {
  Bytes token;
  for (std::size_t i = open + 1; i < close; ++i) {
    char c = line[i];
    if (c == '\\' && i + 1 < close) {
      const char e = line[++i];
      unsigned v = 0;
      // Both digits must lie before the closing quote and both must parse. \x41 becomes the byte
      // 0x41, while \x4g falls to the else branch and yields the plain text x4g.
      if (e == 'x' && i + 2 < close && std::from_chars(&line[i + 1], &line[i + 3], v, 16).ptr == &line[i + 3]) {
        c = static_cast<char>(v);
        i += 2;
      } else {
        c = e;
      }
    }
    token.push_back(static_cast<std::uint8_t>(c));
  }
  return token;
}

}  // namespace

std::optional<std::vector<Bytes>> read_dictionary(const fs::path& path) {
  std::ifstream in(path);
  if (!in) {
    std::fprintf(stderr, "velmora-fuzz: cannot read the dictionary %s\n", path.c_str());
    return std::nullopt;
  }
  std::vector<Bytes> tokens;
  std::string line;
  for (int number = 1; std::getline(in, line); ++number) {
    const auto first = line.find_first_not_of(" \t\r");
    if (first == std::string::npos || line[first] == '#') continue;
    // Searching from both ends leaves escaped quotes inside the token. A line with a single quote
    // gives close == open and is rejected.
    const auto open = line.find('"');
    const auto close = line.rfind('"');
    if (open == std::string::npos || close <= open) {
      std::fprintf(stderr, "velmora-fuzz: %s:%d: expected a quoted token\n", path.c_str(), number);
      return std::nullopt;
    }
    if (Bytes token = unquote(line, open, close); !token.empty()) tokens.push_back(std::move(token));
  }
  return tokens;
}

void write_input(const fs::path& folder, const Bytes& input) {
  char name[17];
  // Equal inputs hash to the same name, so writing one twice leaves one file.
  hex16(fnv1a(input.data(), input.size()), name);
  name[16] = '\0';
  std::ofstream out(folder / name, std::ios::binary);
  out.write(reinterpret_cast<const char*>(input.data()), static_cast<std::streamsize>(input.size()));
}

}  // namespace velmora::fuzz
