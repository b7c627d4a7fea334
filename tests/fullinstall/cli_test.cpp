// `velmora-cli install` from outside: the real binary against the dev
// server, killed with SIGKILL halfway and started again.
#include <gtest/gtest.h>

#include <set>

#include "fullinstall/client_fixture.h"
#include "overlay/folder_lock.h"
#include "support/process.h"
#include "task/task.h"

namespace velmora::fullinstall {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using namespace std::chrono_literals;

const fs::path kCli = fs::path(VELMORA_BUILD_DIR) / "velmora-cli";

std::uint64_t size_or_zero(const fs::path& path) {
  std::error_code ec;
  const auto size = fs::file_size(path, ec);
  return ec ? 0 : size;
}

class InstallCli : public testing::ClientServer {
 protected:
  std::vector<std::string> argv(std::vector<std::string> extra = {}) {
    std::vector<std::string> out = {kCli.string(), "install", "--api", server_->base_url(), "--folder",
                                    game_.string(), "--data", data_.string()};
    out.insert(out.end(), extra.begin(), extra.end());
    return out;
  }

  // Bytes of partial downloads: ".part" files and raw files' ".launcher_tmp".
  std::uint64_t partial_bytes() {
    std::uint64_t total = 0;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(game_, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
      const std::string name = it->path().filename().string();
      if (name.ends_with(".part") || name.ends_with(".launcher_tmp")) total += size_or_zero(it->path());
    }
    return total;
  }
  std::size_t targets_present() {
    std::size_t n = 0;
    for (const auto& [path, bytes] : client_) n += fs::exists(game_ / path);
    return n;
  }

  // Starts an installation and kills it once `reached` holds.
  void kill_when(const std::function<bool()>& reached, const char* what) {
    fixtures::Process cli(argv(), {.capture_stdout = true, .capture_stderr = true});
    ASSERT_TRUE(fixtures::eventually(reached, 60s)) << what << "\n" << cli.drain_stderr();
    cli.kill();
    ASSERT_EQ(cli.wait(10s), std::optional<int>(fixtures::Process::kKilled)) << what;
    EXPECT_EQ(unverified_targets(game_), std::vector<std::string>{}) << "after the kill " << what;
  }
};

TEST_F(InstallCli, KilledInstallationsResumeAndEndIdentical) {
  // Slow enough that every kill point lies inside the download phase.
  add_fault({{"path", "/fullclient/*"}, {"kind", "trickle"}, {"bytes", 8192}, {"interval_ms", 40}});

  // Each point lies beyond what the runs before left.
  kill_when([&] { return partial_bytes() > 0; }, "while the first bytes arrive");
  const std::size_t present = targets_present();
  kill_when([&] { return targets_present() > present; }, "after another file is in place");
  // The large raw file grows for seconds; the others may end meanwhile.
  const fs::path large = game_ / "big" / "b.bin.launcher_tmp";
  const std::uint64_t had = size_or_zero(large);
  kill_when([&] { return size_or_zero(large) > had + 150'000; }, "with a large partial download");

  // What the last kill left: partial downloads by name, and complete files.
  const json m = manifest();
  // ".part" name -> request path and full size
  std::map<std::string, std::pair<std::string, std::uint64_t>> source_of_part;
  auto add_source = [&](const json& source) {
    source_of_part[source["sha256"].get<std::string>() + ".part"] = {
        "/fullclient/packs/" + source["path"].get<std::string>(), source["size"].get<std::uint64_t>()};
  };
  for (const auto& pack : m["downloadPacks"]) add_source(pack.contains("zstd") ? pack["zstd"] : pack);
  for (const auto& entry : m["compressedFiles"]) add_source(entry);
  std::map<std::string, std::uint64_t> partial;  // request path -> bytes already there, short of the whole
  for (const auto& entry : fs::directory_iterator(game_ / ".launcher_download")) {
    const auto& [path, size] = source_of_part.at(entry.path().filename().string());
    if (entry.file_size() > 0 && entry.file_size() < size) partial[path] = entry.file_size();
  }
  // Raw files continue their ".launcher_tmp" the same way.
  std::set<std::size_t> covered;
  for (const auto& pack : m["downloadPacks"])
    for (const auto& index : pack["files"]) covered.insert(index.get<std::size_t>());
  for (const auto& entry : m["compressedFiles"]) covered.insert(entry["file"].get<std::size_t>());
  for (std::size_t i = 0; i < m["files"].size(); ++i) {
    const std::string path = m["files"][i]["path"];
    const auto have = size_or_zero(game_ / (path + ".launcher_tmp"));
    if (have > 0 && have < m["files"][i]["size"].get<std::uint64_t>() && !covered.contains(i))
      partial["/fullclient/files/" + path] = have;
  }
  std::set<std::string> complete;
  for (const auto& [path, bytes] : client_)
    if (fs::exists(game_ / path)) complete.insert(path);

  clear_faults();
  clear_requests();
  auto done = fixtures::run(argv(), {}, 120s);
  ASSERT_EQ(done.code, 0) << done.err;
  EXPECT_EQ(done.out, "Installed\n");
  EXPECT_EQ(differences(game_), std::vector<std::string>{});
  EXPECT_FALSE(fs::exists(game_ / ".launcher_download"));

  const auto fetched = downloads();
  ASSERT_FALSE(partial.empty()) << "the last kill came during a download";
  for (const auto& [path, have] : partial) {
    ASSERT_TRUE(fetched.contains(path)) << path;
    EXPECT_EQ(fetched.at(path), std::vector<std::string>{"bytes=" + std::to_string(have) + "-"}) << path;
  }
  // Nothing that was complete travels again: no raw file, no pack whose
  // files were all in place.
  for (const std::string& path : complete)
    EXPECT_FALSE(fetched.contains("/fullclient/files/" + path)) << path;
  for (const auto& pack : m["downloadPacks"]) {
    bool all = true;
    for (const auto& index : pack["files"]) {
      const std::string path = m["files"][index.get<std::size_t>()]["path"];
      all = all && (complete.contains(path) || path == "data/settings.ini");
    }
    const json& source = pack.contains("zstd") ? pack["zstd"] : pack;
    if (all) {
      EXPECT_FALSE(fetched.contains("/fullclient/packs/" + source["path"].get<std::string>()));
    }
  }
}

// The installation saves the digest cache after its downloads and again
// after the overlay check; with a data folder where nothing can be written
// (a file in its place) the task still warns only once, on standard error
// since the log cannot be opened either.
TEST_F(InstallCli, AnUnwritableDataFolderIsToldOncePerTask) {
  fixtures::write_file(data_, "not a folder");

  auto done = fixtures::run(argv(), {}, 120s);

  ASSERT_EQ(done.code, 0) << done.err;
  EXPECT_EQ(done.out, "Installed\n");
  EXPECT_EQ(differences(game_), std::vector<std::string>{});
  const std::string warning = " [WARN] cannot save the digest cache: ";
  const auto first = done.err.find(warning);
  ASSERT_NE(first, std::string::npos) << done.err;
  EXPECT_EQ(done.err.find(warning, first + 1), std::string::npos) << "one warning: " << done.err;
}

TEST_F(InstallCli, CommandLineAndProgress) {
  // A wrong command line: exit 2, the usage on standard error, nothing run.
  for (const std::vector<std::string>& extra :
       {std::vector<std::string>{"--threads"}, {"--threads", "many"}, {"--manifest", ""}, {"--launch"},
        {"--threads", "2", "--threads", "3"}}) {
    auto bad = fixtures::run(argv(extra));
    EXPECT_EQ(bad.code, 2) << extra[0];
    EXPECT_EQ(bad.out, "");
    EXPECT_NE(bad.err.find("usage:"), std::string::npos) << bad.err;
  }
  EXPECT_FALSE(fs::exists(game_));

  auto help = fixtures::run({kCli.string(), "install", "--help"});
  EXPECT_EQ(help.code, 0);
  EXPECT_NE(help.out.find("usage:"), std::string::npos) << help.out;
  EXPECT_NE(help.out.find("--threads"), std::string::npos) << help.out;
  auto top = fixtures::run({kCli.string(), "--help"});
  EXPECT_EQ(top.code, 0);
  for (const char* command : {"verify", "play", "install", "self-update"})
    EXPECT_NE(top.out.find(command), std::string::npos) << top.out;

  // The link given on the command line, one thread, progress as plain
  // lines with bytes, speed and time left.
  add_fault({{"path", "/fullclient/packs/*"}, {"kind", "trickle"}, {"bytes", 65536}, {"interval_ms", 100}});
  auto done = fixtures::run(argv({"--threads", "1", "--manifest", server_->base_url() + "fullclient/manifest.json"}),
                            {}, 120s);
  ASSERT_EQ(done.code, 0) << done.err;
  EXPECT_EQ(done.out, "Installed\n");
  EXPECT_NE(done.err.find("\nЗагрузка клиента: 0/7 частей, "), std::string::npos) << done.err;
  EXPECT_NE(done.err.find("/с, осталось 0:"), std::string::npos) << done.err;
  EXPECT_EQ(done.err.find('\r'), std::string::npos) << "no terminal: no bar";
}

TEST_F(InstallCli, ASecondLauncherOnTheFolderFailsAtOnceAndAKilledOneFreesIt) {
  // The first installation holds the reply of every pack after its first
  // bytes, so it works on the folder until it is killed.
  add_fault({{"path", "/fullclient/packs/*"}, {"kind", "stall_after"}, {"bytes", 4096}});
  fixtures::Process first(argv({"--threads", "2"}), {.capture_stdout = true, .capture_stderr = true});
  // Both threads have their first pack's bytes and wait for more.
  ASSERT_TRUE(fixtures::eventually([&] { return partial_bytes() == 2 * 4096; }, 60s))
      << partial_bytes() << "\n" << first.drain_stderr();

  // Every file and its size, to see that the second launcher touches none.
  auto snapshot = [&] {
    std::map<std::string, std::uint64_t> files;
    for (const auto& entry : fs::recursive_directory_iterator(game_))
      files[entry.path().string()] = entry.is_regular_file() ? entry.file_size() : 0;
    return files;
  };
  const auto before = snapshot();
  const std::string busy = debug_string(TaskOutcome(outcome::Failed{overlay::folder_in_use_text(game_)}));
  for (const std::string command : {"install", "play", "verify"}) {
    std::vector<std::string> args = argv();
    args[1] = command;
    auto second = fixtures::run(args, {}, 60s);
    EXPECT_EQ(second.code, 1) << command << "\n" << second.err;
    EXPECT_EQ(second.out, busy + "\n") << command;
  }
  EXPECT_EQ(snapshot(), before);
  const std::string log = fixtures::read_file(data_ / "launcher.log");
  EXPECT_NE(log.find("] game folder " + game_.string() + " is in use by another launcher\n"), std::string::npos)
      << log;

  // Killed, the first one holds nothing: the system dropped its lock.
  first.kill();
  ASSERT_EQ(first.wait(10s), std::optional<int>(fixtures::Process::kKilled));
  clear_faults();
  auto third = fixtures::run(argv(), {}, 120s);
  ASSERT_EQ(third.code, 0) << third.err;
  EXPECT_EQ(third.out, "Installed\n");
  EXPECT_EQ(differences(game_), std::vector<std::string>{});
}

}  // namespace
}  // namespace velmora::fullinstall
