// A dev server publishing a small full client, for the installation tests.
//
// The client (see tools/devserver/fullclient.h for how the server lays it
// out): raw files at the top ("Drovnika.exe", "readme.txt"); "big/a.bin"
// compressed, "big/b.bin" raw; packs of small files per folder: "data/"
// -> pack 0, a blob holding only "data/settings.ini", which the overlay also
// lists and so delivers (never fetched); "maps/" -> pack 1 plain; "res/" ->
// pack 2 blob; "ui/" -> pack 3 plain.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "support/control_client.h"
#include "support/devserver.h"
#include "support/fixtures.h"

namespace velmora::fullinstall::testing {

namespace fs = std::filesystem;
using json = nlohmann::json;

// Bytes that depend on their position and a seed, so a wrong offset or a
// mixed-up file shows; they do not compress, so downloads keep their size.
inline std::string content(std::size_t size, int seed) {
  std::string s(size, '\0');
  for (std::size_t i = 0; i < size; i += 8) {
    // splitmix64 of the position's word and the seed
    std::uint64_t z = (static_cast<std::uint64_t>(seed) << 40) + i + 0x9E3779B97F4A7C15ull;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    z ^= z >> 31;
    for (std::size_t k = 0; k < 8 && i + k < size; ++k) s[i + k] = static_cast<char>(z >> (8 * k));
  }
  return s;
}

class ClientServer : public ::testing::Test {
 protected:
  void SetUp() override {
    fixtures::write_file(root_ / "overlay" / "data" / "settings.ini", "[overlay]\n");
    add_client_file("Drovnika.exe", "MZ client");
    add_client_file("readme.txt", content(3000, 1));
    for (int i = 0; i < 6; ++i) add_client_file("maps/m" + std::to_string(i) + ".bin", content(40'000 + i * 997, 10 + i));
    for (int i = 0; i < 5; ++i) add_client_file("res/r" + std::to_string(i) + ".txt", content(20'000 + i * 13, 20 + i));
    for (int i = 0; i < 3; ++i) add_client_file("ui/u" + std::to_string(i) + ".dds", content(30'000 + i, 30 + i));
    add_client_file("big/a.bin", content(1'200'000, 40));
    add_client_file("big/b.bin", content(1'100'000, 41));
    add_client_file("data/settings.ini", "[stock]\n");
    start_server();
  }

  void add_client_file(const std::string& path, const std::string& bytes) {
    fixtures::write_file(root_ / "client" / path, bytes);
    client_[path] = bytes;
  }

  void start_server() {
    auto started = testsupport::DevServer::start(testsupport::devserver_binary(), {"--root", root_.string()});
    ASSERT_TRUE(started) << started.error();
    server_.emplace(std::move(*started));
    control_.emplace(server_->base_url());
  }

  json manifest() {
    auto r = control_->get("/fullclient/manifest.json");
    if (!r || r->status != 200) return json::object();
    return json::parse(r->body);
  }

  void add_fault(const json& fault) {
    auto r = control_->post("/__faults", fault.dump());
    ASSERT_TRUE(r && r->status == 200) << (r ? r->body : r.error());
  }
  void clear_faults() { control_->remove("/__faults"); }
  void clear_requests() { control_->remove("/__requests"); }
  // Requests per path below "/fullclient/" except the manifest, with their
  // Range headers.
  std::map<std::string, std::vector<std::string>> downloads() {
    std::map<std::string, std::vector<std::string>> out;
    auto r = control_->get("/__requests");
    if (!r || r->status != 200) return out;
    const json log = json::parse(r->body);
    for (const auto& [path, stats] : log["paths"].items()) {
      if (!path.starts_with("/fullclient/") || path == "/fullclient/manifest.json") continue;
      auto& ranges = out[path];
      for (std::uint64_t i = 0; i < stats["count"].get<std::uint64_t>(); ++i) ranges.push_back("");
      std::size_t k = 0;
      for (const auto& range : stats["ranges"]) ranges[k++] = range.get<std::string>();
    }
    return out;
  }

  // The client files the installation puts in place (the overlay's own
  // file excepted), compared with what `folder` holds: the paths that
  // differ or are missing.
  std::vector<std::string> differences(const fs::path& folder) {
    std::vector<std::string> out;
    for (const auto& [path, bytes] : client_) {
      if (path == "data/settings.ini") continue;
      std::error_code ec;
      if (!fs::is_regular_file(folder / path, ec) || fixtures::read_file(folder / path) != bytes) out.push_back(path);
    }
    return out;
  }

  // Every regular file below `folder` whose path is a client file must hold
  // exactly its content: nothing unverified stands under a target's name.
  std::vector<std::string> unverified_targets(const fs::path& folder) {
    std::vector<std::string> out;
    for (const auto& [path, bytes] : client_) {
      std::error_code ec;
      if (path == "data/settings.ini" || !fs::exists(folder / path, ec)) continue;
      if (fixtures::read_file(folder / path) != bytes) out.push_back(path);
    }
    return out;
  }

  fixtures::TempDir dir_;
  const fs::path root_ = dir_ / "server";
  const fs::path game_ = dir_ / "game";
  const fs::path data_ = dir_ / "data";
  fixtures::ScopedEnv home_{"VELMORA_LAUNCHER_HOME", data_.string()};
  std::map<std::string, std::string> client_;
  std::optional<testsupport::DevServer> server_;
  std::optional<testsupport::ControlClient> control_;
};

}  // namespace velmora::fullinstall::testing
