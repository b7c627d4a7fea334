// The launcher's command line against nginx serving a published tree:
// installation, Play, repair with a Range request, self-update, two hosts,
// an incremental publish, and an overlay file repaired by its patch.
#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "publish/publish_fixture.h"
#include "support/nginx.h"

namespace velmora::publish {
namespace {

using namespace testing;
using namespace std::chrono_literals;
using json = nlohmann::json;
using testsupport::Nginx;

// One nginx serves out_, and by default its address is both the API host and the base of the
// published links. It runs before anything is published because publish_here needs that address
// for --base-url; files published later show up in the folder already being served.
class NginxServed : public ClientFolder {
 protected:
  void SetUp() override {
    ClientFolder::SetUp();
    // Nothing has been published yet, so the folder nginx is to serve has to be made here. The
    // server's own files go to a sibling folder and stay out of the tree.
    fs::create_directories(out_);
    auto started = Nginx::start(out_, dir_ / "nginx");
    ASSERT_TRUE(started) << started.error();
    nginx_ = std::move(*started);
    fs::create_directories(data_);
  }

  // Publishes into the served folder, so a second call in a test is an incremental publish over
  // the first. A failed ASSERT here leaves this helper only; the calling test runs on.
  void publish_here(std::vector<std::string> extra = {}) {
    auto run = publish(args(nginx_->base_url(), std::move(extra)));
    ASSERT_EQ(run.code, 0) << run.err;
  }

  fixtures::RunResult cli(const std::string& command, std::vector<std::string> extra = {},
                          const std::string& api = {}) {
    // An empty `api` means the fixture's nginx; a test passes another address to separate the API
    // host from the content host.
    std::vector<std::string> argv = {kCli.string(), command, "--api", api.empty() ? nginx_->base_url() : api,
                                     "--data", data_.string()};
    argv.insert(argv.end(), extra.begin(), extra.end());
    return fixtures::run(argv, {}, 120s);
  }
  fixtures::RunResult install(const std::string& api = {}) {
    return cli("install", {"--folder", game_.string()}, api);
  }

  // Paths requested with a body since the log was last cleared, once nginx
  // has logged the request that ended the run (`last`).
  std::vector<std::string> fetched(const Nginx& server, const std::string& last) {
    // nginx writes a log line when it has finished a request, which can be after the launcher has
    // already exited, so the log is polled until `last` appears. `last` has to be a path the run
    // surely requests; otherwise the wait takes the full 10 s and the check fails.
    EXPECT_TRUE(fixtures::eventually(
        [&] {
          auto paths = testsupport::fetched_paths(server.access_log());
          return std::find(paths.begin(), paths.end(), last) != paths.end();
        },
        10s))
        << last;
    return testsupport::fetched_paths(server.access_log());
  }
  // Drops manifests and other API paths and sorts the rest, so the order of downloads does not
  // matter. Duplicates stay, so a file fetched twice still breaks a comparison.
  static std::vector<std::string> content_only(std::vector<std::string> paths) {
    std::erase_if(paths, [](const std::string& p) { return !p.starts_with("/data/") && !p.starts_with("/raw/"); });
    std::sort(paths.begin(), paths.end());
    return paths;
  }

  // Destroyed before the base class's dir_, so the server's owner goes before the folder it
  // serves.
  std::unique_ptr<Nginx> nginx_;
  fs::path game_ = dir_ / "game";
  fs::path data_ = dir_ / "launcher-data";
};

TEST_F(NginxServed, InstallThenPlayDownloadsNothing) {
  publish_here();
  auto done = install();
  ASSERT_EQ(done.code, 0) << done.err;
  EXPECT_EQ(done.out, "Installed\n");
  // differences() covers client files only, since add() records no overlay files in client_. The
  // overlay needs its own check on the next line.
  EXPECT_EQ(differences(game_), std::vector<std::string>{});
  EXPECT_EQ(fixtures::read_file(game_ / "data/settings.ini"), "[overlay]\nlanguage=ru\n");
  EXPECT_FALSE(fs::exists(game_ / ".launcher_download"));
  // Shows that a download does appear in the log under these prefixes; without it the empty list
  // expected after Play would prove little.
  EXPECT_NE(content_only(testsupport::fetched_paths(nginx_->access_log())), std::vector<std::string>{});

  nginx_->clear_access_log();
  auto play = cli("play", {"--folder", game_.string()});
  ASSERT_EQ(play.code, 0) << play.err;
  EXPECT_NE(play.out.find("downloaded: 0"), std::string::npos) << play.out;
  // Play asks for the manifest even when nothing is to be downloaded, so that request serves as
  // the mark to wait for.
  EXPECT_EQ(content_only(fetched(*nginx_, "/api/v1/client/manifest")), std::vector<std::string>{});
}

TEST_F(NginxServed, DamagedOverlayFileResumedWithRange) {
  publish_here();
  ASSERT_EQ(install().code, 0);
  // The repair of a damaged file was cut off after its first half: what came
  // is in the download's temporary file, and the next Play continues it.
  const std::string good = fixtures::read_file(dir_ / "overlay/data/readme.txt");
  fixtures::write_file(game_ / "data/readme.txt", "damaged");
  // The text is 2000 bytes, so the temporary file holds the first 1000 and the request should be
  // "bytes=1000-", answered with the other 1000.
  fixtures::write_file(game_ / "data/readme.txt.launcher_tmp", good.substr(0, good.size() / 2));
  nginx_->clear_access_log();
  auto play = cli("play", {"--folder", game_.string()});
  ASSERT_EQ(play.code, 0) << play.err;
  EXPECT_EQ(fixtures::read_file(game_ / "data/readme.txt"), good);
  const json manifest = json::parse(fixtures::read_file(out_ / "api/v1/client/manifest"));
  std::string link;
  // Manifest links are absolute while the log holds paths. Cutting one character less than the
  // base address keeps its final slash: base plus "data/x" becomes "/data/x".
  for (const auto& f : manifest["files"])
    if (f["path"] == "data/readme.txt") link = f["url"].get<std::string>().substr(nginx_->base_url().size() - 1);
  ASSERT_FALSE(link.empty());
  // Called for the wait alone; the loop below needs whole log records, not just paths.
  fetched(*nginx_, link);
  std::vector<testsupport::AccessRecord> repairs;
  for (const auto& r : nginx_->access_log())
    if (r.path == link) repairs.push_back(r);
  // Exactly one request: a resumed download followed by a full one would also leave the right
  // bytes on disk.
  ASSERT_EQ(repairs.size(), 1u);
  EXPECT_EQ(repairs[0].status, 206);
  EXPECT_EQ(repairs[0].range, "bytes=" + std::to_string(good.size() / 2) + "-");
  // Subtracting the half, rather than using it directly, stays right for an odd size: of 2001
  // bytes, 1000 are present and 1001 are sent.
  EXPECT_EQ(repairs[0].bytes, good.size() - good.size() / 2);
}

TEST_F(NginxServed, SelfUpdateFromThePublishedRelease) {
  fixtures::write_file(dir_ / "status.json", R"({"project":"VELMORA","servers":[]})");
  const std::string release = "new launcher build " + noise(100'000, 60);
  fixtures::write_file(dir_ / "release.exe", release);
  publish_here({"--status", (dir_ / "status.json").string(), "--launcher", (dir_ / "release.exe").string(),
                "--launcher-version", "9.0.0"});
  // An ordinary file named by --exe takes the place of the installed program, so the update can be
  // checked by comparing bytes.
  const fs::path exe = dir_ / "installed/velmora-launcher";
  fixtures::write_file(exe, "old launcher build");
  auto done = cli("self-update", {"--exe", exe.string()});
  ASSERT_EQ(done.code, 0) << done.err << done.out;
  EXPECT_EQ(fixtures::read_file(exe), release);
}

TEST_F(NginxServed, ManifestsFromOneHostContentFromAnother) {
  fixtures::TempDir cdn_work;
  // Both servers offer the same out_, so either could answer any path. Which host gets a request
  // therefore depends only on the address the launcher used.
  auto cdn = Nginx::start(out_, cdn_work.path());
  ASSERT_TRUE(cdn) << cdn.error();
  auto run = publish(args((*cdn)->base_url()));
  ASSERT_EQ(run.code, 0) << run.err;
  auto done = install();
  ASSERT_EQ(done.code, 0) << done.err;
  EXPECT_EQ(differences(game_), std::vector<std::string>{});
  const auto api_paths = testsupport::fetched_paths(nginx_->access_log());
  const auto cdn_paths = testsupport::fetched_paths((*cdn)->access_log());
  EXPECT_EQ(content_only(api_paths), std::vector<std::string>{}) << "content only from the CDN";
  EXPECT_FALSE(cdn_paths.empty());
  // Filtering must remove nothing: equal counts mean every path the CDN served was content.
  EXPECT_EQ(content_only(cdn_paths).size(), cdn_paths.size()) << "manifests only from the API host";
  EXPECT_NE(std::find(api_paths.begin(), api_paths.end(), "/api/v1/client/manifest"), api_paths.end());
}

TEST_F(NginxServed, IncrementalPublishFetchesOnlyWhatChanged) {
  publish_here();
  ASSERT_EQ(install().code, 0);
  // The lists come from a std::map and are therefore sorted, as set_difference below requires.
  const auto v1 = data_files(out_);

  // One pack member and one large file change.
  add("client", "res/text_2.txt", text(30'202, 77));
  // Both replacements keep the old lengths (30'202 is 30'000 + 2 * 101) and differ in bytes alone,
  // so a comparison by size would miss them.
  add("client", "big/world.txt", text(3'000'000, 78));
  publish_here();
  auto v2 = data_files(out_);
  std::vector<std::string> added;
  std::set_difference(v2.begin(), v2.end(), v1.begin(), v1.end(), std::back_inserter(added));
  ASSERT_EQ(added.size(), 2u) << "the pack's blob and the file's";

  nginx_->clear_access_log();
  auto done = install();
  ASSERT_EQ(done.code, 0) << done.err;
  EXPECT_EQ(differences(game_), std::vector<std::string>{});
  std::vector<std::string> expected;
  // Log paths start with a slash. The same prefix on each name keeps the sorted order that
  // content_only() also gives.
  for (const auto& a : added) expected.push_back("/" + a);
  EXPECT_EQ(content_only(testsupport::fetched_paths(nginx_->access_log())), expected);
}

// One overlay file changed by 1 %: Play downloads its patch and nothing
// else, and ends with the new version.
TEST_F(NginxServed, PlayDownloadsOnlyThePatchOfAChangedOverlayFile) {
  std::string v1 = noise(1'000'000, 80);
  add("overlay", "data/world.map", v1);
  publish_here();
  ASSERT_EQ(install().code, 0);
  std::string v2 = v1;
  // Three runs of 3'333 bytes make 9'999 of 1'000'000. Each is replaced by the same length, so
  // nothing after it shifts, and the offset doubles as the noise seed.
  for (std::size_t at : {100'000u, 500'000u, 900'000u}) v2.replace(at, 3'333, noise(3'333, static_cast<int>(at)));
  add("overlay", "data/world.map", v2);
  publish_here();

  nginx_->clear_access_log();
  auto play = cli("play", {"--folder", game_.string()});
  ASSERT_EQ(play.code, 0) << play.err;
  EXPECT_EQ(fixtures::read_file(game_ / "data/world.map"), v2);
  // The version that was replaced is kept beside the new one.
  EXPECT_EQ(fixtures::read_file(game_ / "data/world.map.launcher_backup"), v1);
  const json manifest = json::parse(fixtures::read_file(out_ / "api/v1/client/manifest"));
  json patch;
  for (const auto& f : manifest["files"])
    if (f["path"] == "data/world.map") patch = f["patches"][0];
  ASSERT_TRUE(patch.is_object()) << manifest.dump();
  const std::string link = patch["url"].get<std::string>().substr(nginx_->base_url().size() - 1);
  const auto paths = content_only(fetched(*nginx_, link));
  EXPECT_EQ(paths, std::vector<std::string>{link});
  std::uint64_t bytes = 0;
  for (const auto& r : nginx_->access_log())
    if (r.path.starts_with("/data/")) bytes += r.bytes;
  // Compares bytes sent with the patch's declared size, so a partial or repeated transfer would
  // show as well.
  EXPECT_EQ(bytes, patch["size"].get<std::uint64_t>());
  // The bound is 30'000 bytes, about three times the 9'999 that changed.
  EXPECT_LE(bytes, v2.size() * 3 / 100) << "about the size of the change";
  EXPECT_FALSE(fs::exists(game_ / "data/world.map.launcher_patch"));
}

}  // namespace
}  // namespace velmora::publish
