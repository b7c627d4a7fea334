// velmora-cli play killed with SIGKILL again and again while it repairs a
// few large files, and inspected after every kill: a listed file is only
// ever its old content, its new content, or absent where it was absent; a
// backup is only ever the first replaced version; a temporary file only
// ever a beginning of what it stands for. The last run, left alone, ends
// Synced with the folder equal to the overlay.
//
// The moments come from a seeded generator (the seed is in every failure
// message; VELMORA_KILL_SEED repeats a run) and are reached without
// watching a clock: a moment inside a transfer is made to wait by the dev
// server, which sends exactly the bytes up to it and then holds the reply,
// so the kill finds exactly that many bytes on disk; a moment after a
// transfer (verifying, copying the backup, installed) is the first look at
// that stage while the next file's reply is held. Moments come in the order
// a Play meets them, so each run resumes what the previous one left.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "config/config.h"
#include "download/download.h"
#include "support/control_client.h"
#include "support/devserver.h"
#include "support/fixtures.h"
#include "support/process.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;
using fixtures::read_file;
using fixtures::write_file;
using json = nlohmann::json;
using namespace std::chrono_literals;

const fs::path kCliProgram = testsupport::cli_binary();
constexpr std::size_t kKills = 20;

// Bytes from a seed, so that every version of every file differs everywhere.
std::string noise(std::size_t size, std::uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::string out(size, '\0');
  for (std::size_t i = 0; i < size; i += 8) {
    std::uint64_t word = rng();
    for (std::size_t j = i; j < std::min(size, i + 8); ++j, word >>= 8) out[j] = static_cast<char>(word);
  }
  return out;
}

std::optional<std::string> read_if_present(const fs::path& path) {
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) return std::nullopt;
  return read_file(path);
}

std::optional<std::uintmax_t> size_if_present(const fs::path& path) {
  std::error_code ec;
  const auto size = fs::file_size(path, ec);
  if (ec) return std::nullopt;
  return size;
}

struct ListedFile {
  std::string path;                    // in the manifest
  std::optional<std::string> initial;  // in the game folder before the first run
  std::string wanted;                  // on the server
};

// Where a Play is in the repair of one file. In this order.
enum class Stage { Transfer, Verifying, CopyingBackup, Installed };

struct Moment {
  Stage stage;
  std::size_t file;      // index into the repair order
  std::uint64_t offset;  // Transfer: bytes of the file on disk at the kill
  auto key() const { return std::tuple(file, stage, offset); }
};

std::string describe(const Moment& m, const std::vector<const ListedFile*>& repairs) {
  static constexpr const char* kStages[] = {"transfer at byte", "verifying", "copying the backup of", "installed"};
  std::string text = kStages[static_cast<int>(m.stage)];
  if (m.stage == Stage::Transfer) text += " " + std::to_string(m.offset) + " of";
  return text + " " + repairs[m.file]->path;
}

// `count` distinct moments in the order a Play meets them. One in four falls
// after a transfer; those need a next file whose reply can be held.
std::vector<Moment> draw_moments(std::uint64_t seed, const std::vector<const ListedFile*>& repairs,
                                 std::size_t count) {
  std::mt19937_64 rng(seed);
  std::set<std::tuple<std::size_t, Stage, std::uint64_t>> seen;
  std::vector<Moment> out;
  while (out.size() < count) {
    const std::size_t k = rng() % repairs.size();
    Moment m{Stage::Transfer, k, rng() % repairs[k]->wanted.size()};
    if (k + 1 < repairs.size() && rng() % 4 == 0) {
      std::vector<Stage> stages = {Stage::Verifying, Stage::Installed};
      if (repairs[k]->initial) stages.push_back(Stage::CopyingBackup);
      m = Moment{stages[rng() % stages.size()], k, 0};
    }
    if (seen.insert(m.key()).second) out.push_back(m);
  }
  std::sort(out.begin(), out.end(), [](const Moment& a, const Moment& b) { return a.key() < b.key(); });
  return out;
}

class KillTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Replaced without being read (other size), replaced after hashing
    // (same size, other bytes), new, and one already right.
    listed_ = {
        {"data/1-resized.pak", noise(2'000'000, 11), noise(3'004'321, 12)},
        {"data/2-rewritten.pak", noise(3'145'728, 21), noise(3'145'728, 22)},
        {"data/3-new.pak", std::nullopt, noise(2'621'440, 32)},
        {"data/4-same.cfg", noise(10'000, 41), noise(10'000, 41)},
    };
    for (const ListedFile& f : listed_) {
      write_file(root_ / "overlay" / f.path, f.wanted);
      if (f.initial) write_file(game_ / f.path, *f.initial);
      if (f.initial != f.wanted) repairs_.push_back(&f);
    }
    write_file(game_ / "Drovnika.exe", "MZ");
    auto started = testsupport::DevServer::start(testsupport::devserver_binary(), {"--root", root_.string()});
    ASSERT_TRUE(started) << started.error();
    server_.emplace(std::move(*started));
    control_.emplace(server_->base_url());
  }

  fs::path target(std::size_t k) const { return game_ / repairs_[k]->path; }
  static fs::path tmp_of(const fs::path& p) { return with_suffix(p, download::kTmpSuffix); }
  static fs::path backup_of(const fs::path& p) { return with_suffix(p, download::kBackupSuffix); }
  static fs::path backup_copy_of(const fs::path& p) { return download::backup_tmp_path(p); }

  void set_faults(const json& faults) {
    ASSERT_TRUE(control_->remove("/__faults"));
    ASSERT_TRUE(control_->remove("/__requests"));
    auto r = control_->post("/__faults", faults.dump());
    ASSERT_TRUE(r && r->status == 200) << (r ? r->body : r.error());
  }

  bool requested(std::size_t k) {
    auto r = control_->get("/__requests");
    if (!r || r->status != 200) return false;
    const json paths = json::parse(r->body)["paths"];
    return paths.contains("/files/" + repairs_[k]->path);
  }

  // One download thread: the moments are met in manifest order, each
  // file's reply held while the one before finishes.
  std::vector<std::string> play_args() const {
    return {kCliProgram.string(), "play",  "--api",   server_->base_url(), "--folder", game_.string(),
            "--data",             data_.string(), "--threads", "1"};
  }

  // Whether the Play has got as far as `m`. Each stage also counts once a
  // later one is seen, since a quick stage may pass between two looks.
  bool reached(const Moment& m, bool backup_before) {
    const std::size_t k = m.file;
    if (m.stage == Stage::Transfer)
      return size_if_present(tmp_of(target(k))) == m.offset && requested(k);
    if (fs::exists(tmp_of(target(k + 1)))) return true;  // k is installed, k + 1 is held
    if (m.stage == Stage::Installed) return false;
    if (fs::exists(backup_copy_of(target(k))) || (!backup_before && fs::exists(backup_of(target(k))))) return true;
    if (m.stage == Stage::CopyingBackup) return false;
    return size_if_present(tmp_of(target(k))) == repairs_[k]->wanted.size();
  }

  // Runs a Play and kills it at `m`.
  void play_until(const Moment& m) {
    // The reply that holds the Play: the file of the moment, sent up to the
    // moment's byte; after a transfer, the next file, held at once.
    const std::size_t held = m.stage == Stage::Transfer ? m.file : m.file + 1;
    const std::uint64_t on_disk = size_if_present(tmp_of(target(held))).value_or(0);
    ASSERT_GE(m.offset, on_disk) << "an earlier run went past this moment";
    const std::uint64_t gate = m.stage == Stage::Transfer ? m.offset - on_disk : 0;
    set_faults(json::array({
        {{"path", "/files/" + repairs_[held]->path}, {"kind", "stall_after"}, {"bytes", gate}, {"count", 1}},
        {{"path", "/files/*"}, {"kind", "trickle"}, {"bytes", 65'536}, {"interval_ms", 5}},
    }));
    const bool backup_before = fs::exists(backup_of(target(m.file)));

    fixtures::Process play(play_args(), {.capture_stdout = true, .capture_stderr = true});
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (!reached(m, backup_before)) {
      play.drain_stderr();
      if (auto ended = play.wait(0ms)) {
        std::string out, err;
        play.read_to_end(out, err, 5s);
        FAIL() << "the Play ended (" << *ended << ") before the moment: " << out << err;
      }
      ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the moment never came: " << play.drain_stderr();
      std::this_thread::sleep_for(500us);
    }
    play.kill();
    ASSERT_EQ(play.wait(10s), std::optional<int>(fixtures::Process::kKilled));
    if (m.stage == Stage::Transfer) {
      EXPECT_EQ(size_if_present(tmp_of(target(m.file))), m.offset) << "the kill found the bytes up to the moment";
    }
  }

  // What a file holds, in words, so that a failure does not print megabytes.
  static std::string state(const std::optional<std::string>& bytes, const ListedFile& f) {
    if (!bytes) return "absent";
    if (*bytes == f.wanted) return "new";
    if (bytes == f.initial) return "old";
    return "other content of " + std::to_string(bytes->size()) + " bytes";
  }

  // The invariants that hold whenever the Play stopped, killed or not.
  void inspect() {
    // The client, and the folder's lock file that every run takes.
    std::set<fs::path> known = {game_ / "Drovnika.exe", game_ / ".launcher_lock"};
    for (const ListedFile& f : listed_) {
      SCOPED_TRACE(f.path);
      const fs::path file = game_ / f.path;
      known.insert({file, tmp_of(file), backup_of(file), backup_copy_of(file)});
      const auto now = read_if_present(file);
      const std::string seen = state(now, f);
      EXPECT_TRUE(seen == "new" || seen == (f.initial ? "old" : "absent")) << seen;
      if (replaced_.contains(f.path)) {
        EXPECT_EQ(seen, "new") << "a repaired file went back";
      }
      if (seen == "new") replaced_.insert(f.path);

      if (auto partial = read_if_present(tmp_of(file))) {
        EXPECT_TRUE(f.wanted.starts_with(*partial)) << "a download holds other bytes than the file's beginning";
      }
      const auto backup = read_if_present(backup_of(file));
      if (f.initial && *f.initial != f.wanted) {
        if (backup) {
          EXPECT_EQ(state(backup, f), "old") << "the backup is not the first version";
        }
        if (seen == "new") {
          EXPECT_TRUE(backup.has_value()) << "replaced without a backup";
        }
      } else {
        EXPECT_FALSE(backup.has_value()) << "a backup of a file that was never replaced";
      }
      if (auto copy = read_if_present(backup_copy_of(file))) {
        EXPECT_TRUE(f.initial && f.initial->starts_with(*copy)) << "a backup copy of something else";
      }
    }
    for (const auto& entry : fs::recursive_directory_iterator(game_)) {
      if (!entry.is_directory()) {
        EXPECT_TRUE(known.contains(entry.path())) << "stray file " << entry.path();
      }
    }
  }

  fixtures::TempDir dir_;
  const fs::path root_ = dir_ / "server";
  const fs::path game_ = dir_ / "game";
  const fs::path data_ = dir_ / "data";
  std::vector<ListedFile> listed_;
  std::vector<const ListedFile*> repairs_;  // in manifest order
  std::set<std::string> replaced_;
  std::optional<testsupport::DevServer> server_;
  std::optional<testsupport::ControlClient> control_;
};

TEST_F(KillTest, AKilledPlayLeavesOnlyOldOrNewFilesAndTheNextFinishesTheJob) {
  std::uint64_t seed = std::random_device{}();
  if (const char* fixed = std::getenv("VELMORA_KILL_SEED"); fixed && *fixed) seed = std::strtoull(fixed, nullptr, 10);
  SCOPED_TRACE("seed " + std::to_string(seed) + " (VELMORA_KILL_SEED repeats this run)");
  RecordProperty("seed", std::to_string(seed));
  std::cout << "kill test seed: " << seed << std::endl;

  const std::vector<Moment> moments = draw_moments(seed, repairs_, kKills);
  for (const Moment& m : moments) {
    SCOPED_TRACE("killed while " + describe(m, repairs_));
    play_until(m);
    inspect();
    if (HasFailure()) return;
  }

  set_faults(json::array({{{"path", "/files/*"}, {"kind", "trickle"}, {"bytes", 65'536}, {"interval_ms", 5}}}));
  const std::vector<std::string> args = play_args();
  auto last = testsupport::run_program(kCliProgram, std::vector<std::string>(args.begin() + 1, args.end()), 120s);
  ASSERT_TRUE(last) << last.error();
  EXPECT_EQ(last->code, 0) << last->err;
  EXPECT_TRUE(last->out.starts_with("Synced { report: SyncReport { checked: 4, ")) << last->out;
  inspect();
  for (const ListedFile& f : listed_) {
    const fs::path file = game_ / f.path;
    EXPECT_TRUE(read_if_present(file) == read_file(root_ / "overlay" / f.path))
        << f.path << " differs from the overlay";
    EXPECT_FALSE(fs::exists(tmp_of(file))) << f.path;
    EXPECT_FALSE(fs::exists(backup_copy_of(file))) << f.path;
    EXPECT_EQ(fs::exists(backup_of(file)), f.initial && *f.initial != f.wanted) << f.path;
  }
}

}  // namespace
}  // namespace velmora
