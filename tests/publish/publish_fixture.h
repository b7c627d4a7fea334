// Shared by the publisher's tests: client folders of known shape, running
// velmora-publish, and snapshots of a folder to compare before and after.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "fullinstall/client_fixture.h"
#include "support/fixtures.h"
#include "support/process.h"

namespace velmora::publish::testing {

namespace fs = std::filesystem;

inline const fs::path kPublish = fs::path(VELMORA_BUILD_DIR) / "velmora-publish";
inline const fs::path kCli = fs::path(VELMORA_BUILD_DIR) / "velmora-cli";

// Bytes that do not compress, different per seed.
inline std::string noise(std::size_t size, int seed) { return fullinstall::testing::content(size, seed); }

// Text that compresses well, different per seed.
inline std::string text(std::size_t size, int seed) {
  std::string s;
  for (int line = 0; s.size() < size; ++line)
    s += "resource " + std::to_string(seed) + " line " + std::to_string(line) + " value " +
         std::to_string((line * 7919 + seed) % 10007) + "\n";
  s.resize(size);
  return s;
}

// Every file below `folder` by relative path, with its bytes; the
// publisher's own working folder left out.
inline std::map<std::string, std::string> snapshot(const fs::path& folder) {
  std::map<std::string, std::string> out;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string rel = it->path().lexically_relative(folder).generic_string();
    if (rel.starts_with(".velmora-publish")) continue;
    if (it->is_regular_file()) out[rel] = fixtures::read_file(it->path());
  }
  return out;
}

// The relative paths below `folder`/data.
inline std::vector<std::string> data_files(const fs::path& out) {
  std::vector<std::string> names;
  for (const auto& [rel, bytes] : snapshot(out))
    if (rel.starts_with("data/")) names.push_back(rel);
  return names;
}

inline fixtures::RunResult publish(std::vector<std::string> args) {
  args.insert(args.begin(), kPublish.string());
  return fixtures::run(args, {}, std::chrono::seconds(120));
}

// A client of every shape: the executable, small text and noise files in
// two folders (packs), a large text file (compressed alone), a large noise
// file (raw), and a name with a blank and Cyrillic letters.
class ClientFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    add("client", "Drovnika.exe", "MZ stand-in client");
    for (int i = 0; i < 5; ++i) add("client", "res/text_" + std::to_string(i) + ".txt", text(30'000 + i * 101, i));
    for (int i = 0; i < 3; ++i) add("client", "maps/map_" + std::to_string(i) + ".bin", noise(20'000 + i, 10 + i));
    add("client", "big/world.txt", text(3'000'000, 20));
    add("client", "big/movie.bin", noise(2'000'000, 21));
    add("client", "data/Звук и музыка.ogg", noise(5000, 22));
    add("overlay", "data/settings.ini", "[overlay]\nlanguage=ru\n");
    add("overlay", "data/readme.txt", text(2000, 30));
  }

  void add(const std::string& side, const std::string& path, const std::string& bytes) {
    fixtures::write_file(dir_ / side / fs::u8path(path), bytes);
    if (side == "client") client_[path] = bytes;
  }

  std::vector<std::string> args(const std::string& base_url, std::vector<std::string> extra = {}) {
    std::vector<std::string> out = {"--client",   (dir_ / "client").string(), "--overlay", (dir_ / "overlay").string(),
                                    "--out",      out_.string(),              "--base-url", base_url,
                                    "--version",  "1.0"};
    out.insert(out.end(), extra.begin(), extra.end());
    return out;
  }

  // The client files that `folder` lacks or holds with other bytes.
  std::vector<std::string> differences(const fs::path& folder) {
    std::vector<std::string> out;
    for (const auto& [path, bytes] : client_) {
      const fs::path file = folder / fs::u8path(path);
      if (!fs::is_regular_file(file) || fixtures::read_file(file) != bytes) out.push_back(path);
    }
    return out;
  }

  fixtures::TempDir dir_;
  fs::path out_ = dir_ / "out";
  std::map<std::string, std::string> client_;
};

}  // namespace velmora::publish::testing
