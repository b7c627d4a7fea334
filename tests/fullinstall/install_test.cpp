// run_full_install against the dev server: the generated full client, and
// hand-written manifests for the broken cases.
#include <gtest/gtest.h>
#include <zstd.h>

#include <atomic>
#include <functional>
#include <mutex>

#include "fullinstall/client_fixture.h"
#include "fullinstall/frames.h"
#include "fullinstall/fullinstall.h"
#include "hashing/hashing.h"
#include "logging/logging.h"
#include "overlay/folder_lock.h"

namespace velmora::fullinstall {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using namespace std::chrono_literals;
using testing::content;
using testing::rle_frame;
using fixtures::read_file;
using fixtures::write_file;

std::string sha(const std::string& bytes) {
  Sha256 h;
  h.update(std::as_bytes(std::span(bytes.data(), bytes.size())));
  return h.finish();
}

std::string zstd_frame(const std::string& data) {
  std::string out(ZSTD_compressBound(data.size()), '\0');
  out.resize(ZSTD_compress(out.data(), out.size(), data.data(), data.size(), 3));
  return out;
}

// Progress that keeps its counter and status texts, safe for the download
// threads.
class Progress final : public ProgressSink {
 public:
  void set_status(std::string text) override {
    if (on_status) on_status(text);
    std::lock_guard lock(mutex_);
    if (!cancel_on_.empty() && text == cancel_on_) cancel_ = true;
    statuses_.push_back(std::move(text));
  }
  void begin(std::uint64_t total) override {
    std::lock_guard lock(mutex_);
    phases_.push_back({total, 0});
    if (phases_.size() > 1) phases_[phases_.size() - 2].second = done_;
    total_ = total;
    done_ = 0;
  }
  void add(std::uint64_t n) override { done_ += n; }
  void sub(std::uint64_t n) override {
    std::uint64_t cur = done_.load();
    while (!done_.compare_exchange_weak(cur, cur > n ? cur - n : 0)) {
    }
  }
  bool is_cancelled() const override { return cancel_; }
  // The user cancels once the status reads `text`.
  void cancel_on_status(std::string text) { cancel_on_ = std::move(text); }
  // Called with every status text, on the thread that sets it.
  std::function<void(const std::string&)> on_status;
  std::uint64_t done() const { return done_; }
  std::uint64_t total() const { return total_; }
  std::vector<std::string> statuses() const {
    std::lock_guard lock(mutex_);
    return statuses_;
  }
  // Per begin(): its total and the count reached when the next phase began.
  std::vector<std::pair<std::uint64_t, std::uint64_t>> phases() const {
    std::lock_guard lock(mutex_);
    return phases_;
  }

 private:
  mutable std::mutex mutex_;
  std::string cancel_on_;
  std::atomic<bool> cancel_{false};
  std::vector<std::string> statuses_;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> phases_;
  std::atomic<std::uint64_t> done_{0}, total_{0};
};

class FullInstall : public testing::ClientServer {
 protected:
  void SetUp() override {
    ClientServer::SetUp();
    fs::create_directories(data_);
    ASSERT_TRUE(logging::install_file_logger(data_ / "launcher.log"));
  }

  TaskOutcome install(const std::string& link, std::uint64_t threads = 4, Progress* progress = nullptr,
                      FreeSpaceFn free = {}) {
    Progress own;
    InstallOptions options;
    options.client.connect_timeout = 2000ms;
    options.client.request_timeout = 5000ms;
    options.retry_unit = 20ms;
    options.free_space = free ? std::move(free) : [](const fs::path&) { return std::optional<std::uint64_t>(); };
    return run_full_install({server_->base_url(), game_, link, threads}, progress ? *progress : own, options);
  }
  TaskOutcome install_generated(std::uint64_t threads = 4, Progress* progress = nullptr) {
    return install("fullclient/manifest.json", threads, progress);
  }

  // A hand-written manifest served from static/, its base the server's.
  std::string serve_manifest(json manifest) {
    manifest["baseUrl"] = server_->base_url() + "static/";
    write_file(root_ / "static" / "client.json", manifest.dump());
    return "static/client.json";
  }

  std::string log_text() {
    logging::flush();
    return read_file(data_ / "launcher.log");
  }
  std::size_t log_count(const std::string& needle) {
    const std::string log = log_text();
    std::size_t n = 0;
    for (auto at = log.find(needle); at != std::string::npos; at = log.find(needle, at + 1)) ++n;
    return n;
  }
  static std::string failed(const std::string& text) { return debug_string(TaskOutcome(outcome::Failed{text})); }
  fs::path part(const std::string& digest) const { return game_ / ".launcher_download" / (digest + ".part"); }
};

TEST_F(FullInstall, InstallsIntoAnEmptyFolderAndASecondRunDownloadsNothing) {
  Progress progress;
  ASSERT_EQ(debug_string(install_generated(4, &progress)), "Installed");
  EXPECT_EQ(differences(game_), std::vector<std::string>{});
  EXPECT_EQ(read_file(game_ / "data" / "settings.ini"), "[overlay]\n") << "the overlay's version wins";
  EXPECT_FALSE(fs::exists(game_ / ".launcher_download"));
  EXPECT_TRUE(fs::is_regular_file(data_ / "hashcache.json"));

  // Packs 1-3, the compressed file and three raw files; pack 0 holds only
  // the overlay's file and is never fetched.
  const json m = manifest();
  auto fetched = downloads();
  EXPECT_EQ(fetched.size(), 7u);
  EXPECT_FALSE(fetched.contains("/fullclient/packs/" + m["downloadPacks"][0]["zstd"]["path"].get<std::string>()));
  EXPECT_TRUE(fetched.contains("/fullclient/packs/" + m["downloadPacks"][1]["path"].get<std::string>()));
  EXPECT_TRUE(fetched.contains("/fullclient/packs/" + m["downloadPacks"][2]["zstd"]["path"].get<std::string>()));
  EXPECT_TRUE(fetched.contains("/fullclient/files/big/b.bin"));
  for (const auto& [path, ranges] : fetched) EXPECT_EQ(ranges, std::vector<std::string>{""}) << path;

  // The blobs the server made: several frames, one of them skippable.
  auto blob = control_->get("/fullclient/packs/" + m["downloadPacks"][2]["zstd"]["path"].get<std::string>());
  ASSERT_TRUE(blob && blob->status == 200);
  int frames = 0, skippable = 0;
  for (std::size_t at = 0; at < blob->body.size(); ++frames) {
    const std::size_t n = ZSTD_findFrameCompressedSize(blob->body.data() + at, blob->body.size() - at);
    ASSERT_FALSE(ZSTD_isError(n)) << ZSTD_getErrorName(n);
    const auto* head = reinterpret_cast<const unsigned char*>(blob->body.data() + at);
    skippable += head[3] == 0x18 && head[2] == 0x4D && head[1] == 0x2A && (head[0] & 0xF0) == 0x50;
    at += n;
  }
  EXPECT_GE(frames, 3);
  EXPECT_EQ(skippable, 1);

  // Scan, downloads, overlay check, overlay repair: the download phase
  // counted exactly the planned bytes.
  const auto phases = progress.phases();
  ASSERT_EQ(phases.size(), 4u);
  EXPECT_GT(phases[1].first, 2'000'000u);
  EXPECT_EQ(phases[1].second, phases[1].first);
  const auto statuses = progress.statuses();
  EXPECT_NE(std::find(statuses.begin(), statuses.end(), "Загрузка клиента: 7/7 частей"), statuses.end());
  EXPECT_EQ(log_count("] full install plan: 7 jobs, "), 1u);
  EXPECT_EQ(log_count("] full install of dev (19 files) into " + game_.string() + "\n"), 1u);

  clear_requests();
  ASSERT_EQ(debug_string(install_generated()), "Installed");
  EXPECT_TRUE(downloads().empty());
  EXPECT_EQ(log_count("] full install plan: 0 jobs, 0 Б to download, 0 files\n"), 1u);
}

// A raw file's link is made from its path, which is a name and nothing
// else: "#" starts no fragment, "%" no escape, and the server is asked for
// exactly the file the manifest lists.
TEST_F(FullInstall, RawFilesAreRequestedByTheirExactNames) {
  server_.reset();
  // ASCII names: the fixture makes its files from narrow strings, which
  // Windows reads in another code page.
  const std::vector<std::string> names = {"a#1.txt", "100%25.txt", "x y.txt", "b[1]^~;=.txt"};
  for (std::size_t i = 0; i < names.size(); ++i)
    add_client_file(names[i], content(1000 + i, 50 + static_cast<int>(i)));
  start_server();

  ASSERT_EQ(debug_string(install_generated()), "Installed");
  EXPECT_EQ(differences(game_), std::vector<std::string>{});
  const auto fetched = downloads();
  for (const std::string& name : names)
    EXPECT_TRUE(fetched.contains("/fullclient/files/" + name)) << name;
}

TEST_F(FullInstall, ADamagedFileInsideAPackFetchesExactlyThatPack) {
  ASSERT_EQ(debug_string(install_generated()), "Installed");
  std::string damaged = client_["res/r3.txt"];
  damaged[100] ^= 1;
  write_file(game_ / "res" / "r3.txt", damaged);
  const std::string before = read_file(game_ / "res" / "r1.txt");

  clear_requests();
  ASSERT_EQ(debug_string(install_generated()), "Installed");
  const json m = manifest();
  auto fetched = downloads();
  ASSERT_EQ(fetched.size(), 1u);
  EXPECT_EQ(fetched.begin()->first, "/fullclient/packs/" + m["downloadPacks"][2]["zstd"]["path"].get<std::string>());
  EXPECT_EQ(differences(game_), std::vector<std::string>{});
  EXPECT_EQ(read_file(game_ / "res" / "r1.txt"), before);
}

TEST_F(FullInstall, AJobFailingForGoodStopsTheOthersAndIsReported) {
  // Pack 1's digest is wrong: its download is corrupt every time. The
  // other jobs come slowly, so they are still running when it fails.
  json m = manifest();
  m["downloadPacks"][1]["sha256"] = std::string(64, '0');
  const std::string link = "static/broken.json";
  write_file(root_ / "static" / "broken.json", m.dump());
  add_fault({{"path", "/fullclient/packs/pack-002.bin.zst"}, {"kind", "trickle"}, {"bytes", 512}, {"interval_ms", 50}});

  Progress progress;
  const std::string url = server_->base_url() + "fullclient/packs/pack-001.bin";
  EXPECT_EQ(debug_string(install(link, 2, &progress)),
            failed("Файл «" + url + "» повреждён или изменён: размер или контрольная сумма не совпадают"));
  EXPECT_EQ(log_count("] job Pack(1): Файл «" + url + "» повреждён"), 2u) << "two retries";
  EXPECT_EQ(log_count("] full install job Pack(1) failed: "), 1u);
  EXPECT_EQ(log_count("] full install job "), 1u) << "the stopped job is no failure";

  // The slow blob stopped halfway and stays for the next run; the jobs
  // behind it never started; nothing broken was kept.
  const std::string blob_sha = m["downloadPacks"][2]["zstd"]["sha256"];
  EXPECT_LT(fs::file_size(part(blob_sha)), m["downloadPacks"][2]["zstd"]["size"].get<std::uint64_t>());
  EXPECT_FALSE(fs::exists(part(std::string(64, '0'))));
  EXPECT_FALSE(downloads().contains("/fullclient/files/readme.txt"));
  EXPECT_EQ(progress.done(), 0u) << "stopped downloads take their bytes back";
}

TEST_F(FullInstall, BrokenPacksAndPathsFailWithTheirTexts) {
  const std::string one = content(5000, 1), two = content(7000, 2);
  auto pack_manifest = [&](const std::string& blob) {
    write_file(root_ / "static" / "p.zst", blob);
    return json{{"files", {{{"path", "Drovnika.exe"}, {"size", one.size()}, {"sha256", sha(one)}},
                           {{"path", "two.bin"}, {"size", two.size()}, {"sha256", sha(two)}}}},
                {"downloadPacks",
                 {{{"path", "p.bin"}, {"size", one.size() + two.size()}, {"sha256", sha(one + two)}, {"files", {0, 1}},
                   {"zstd", {{"path", "p.zst"}, {"size", blob.size()}, {"sha256", sha(blob)}}}}}}};
  };

  // Data that does not unpack to the files it should is deleted, and not
  // fetched again in the same run: its digest was right, so the same bytes
  // would come.
  {
    // Too long: the data left over is reported.
    const std::string blob = zstd_frame(one) + zstd_frame(two + "x");
    const std::string download = part(sha(blob)).string();
    EXPECT_EQ(debug_string(install(serve_manifest(pack_manifest(blob)))), failed("Лишние данные в «" + download + "»"));
    EXPECT_FALSE(fs::exists(download));
    EXPECT_EQ(log_count("; retry "), 0u);
    EXPECT_EQ(read_file(game_ / "two.bin"), two) << "verified files stay";
  }
  {
    // Too short: the second file ends early. The attempt takes its
    // download back off the progress.
    fs::remove_all(game_);
    const std::string blob = zstd_frame(one + two.substr(0, 6000));
    Progress progress;
    EXPECT_EQ(debug_string(install(serve_manifest(pack_manifest(blob)), 4, &progress)),
              failed("Файл «" + (game_ / "two.bin").string() +
                     "» повреждён или изменён: размер или контрольная сумма не совпадают"));
    EXPECT_EQ(progress.done(), 0u);
    EXPECT_EQ(progress.total(), blob.size());
    EXPECT_FALSE(fs::exists(part(sha(blob))));
    EXPECT_EQ(log_count("; retry "), 0u);
    EXPECT_FALSE(fs::exists(game_ / "Drovnika.exe")) << "the executable goes in place last";
    EXPECT_FALSE(fs::exists(game_ / "two.bin"));
    EXPECT_FALSE(fs::exists(game_ / "two.bin.launcher_tmp"));
  }
  {
    const fs::path nested = game_ / "new";
    const json hostile = {{"files", {{{"path", "../escape.txt"}, {"size", 1}, {"sha256", sha("x")}}}}};
    Progress progress;
    TaskOutcome outcome = run_full_install({server_->base_url(), nested, serve_manifest(hostile), 2}, progress);
    EXPECT_EQ(debug_string(outcome), failed("Недопустимый путь к файлу от сервера: «../escape.txt»"));
    EXPECT_FALSE(fs::exists(nested));
    EXPECT_FALSE(fs::exists(game_ / "escape.txt"));
  }
}

TEST_F(FullInstall, TooLittleDiskSpaceStopsBeforeAnyDownload) {
  // 10.5 MiB needed, 10 MiB free.
  const json big = {{"files", {{{"path", "Drovnika.exe"}, {"size", 11'010'048}, {"sha256", std::string(64, 'a')}}}}};
  std::optional<fs::path> asked;
  auto outcome = install(serve_manifest(big), 4, nullptr, [&](const fs::path& p) {
    asked = p;
    return std::optional<std::uint64_t>(10 * 1'048'576);
  });
  EXPECT_EQ(debug_string(outcome), failed("Недостаточно места на диске: нужно 11 МБ, свободно 10 МБ"));
  EXPECT_EQ(asked, std::optional<fs::path>(game_));
  EXPECT_TRUE(downloads().empty());
  EXPECT_FALSE(fs::exists(game_ / ".launcher_download"));
}

TEST_F(FullInstall, EntriesWithEqualDigestsShareOneDownloadSafely) {
  // Two compressed entries deliver equal files from the same data; both
  // jobs run at once on a slow server.
  const std::string data = content(300'000, 7);
  const std::string blob = zstd_frame(data.substr(0, 150'000)) + zstd_frame(data.substr(150'000));
  write_file(root_ / "static" / "same.zst", blob);
  const json m = {{"files",
                   {{{"path", "Drovnika.exe"}, {"size", 2}, {"sha256", sha("MZ")}},
                    {{"path", "a/copy1.bin"}, {"size", data.size()}, {"sha256", sha(data)}},
                    {{"path", "b/copy2.bin"}, {"size", data.size()}, {"sha256", sha(data)}}}},
                  {"compressedFiles",
                   {{{"file", 1}, {"path", "same.zst"}, {"size", blob.size()}, {"sha256", sha(blob)}},
                    {{"file", 2}, {"path", "same.zst"}, {"size", blob.size()}, {"sha256", sha(blob)}}}}};
  write_file(root_ / "static" / "Drovnika.exe", "MZ");
  add_fault({{"path", "/static/same.zst"}, {"kind", "trickle"}, {"bytes", 16384}, {"interval_ms", 10}});

  Progress progress;
  ASSERT_EQ(debug_string(install(serve_manifest(m), 3, &progress)), "Installed");
  const auto phases = progress.phases();
  ASSERT_GE(phases.size(), 3u);
  EXPECT_EQ(phases[1], std::make_pair(2 + 2 * blob.size(), 2 + 2 * blob.size()));
  EXPECT_EQ(read_file(game_ / "a" / "copy1.bin"), data);
  EXPECT_EQ(read_file(game_ / "b" / "copy2.bin"), data);
  EXPECT_EQ(downloads().size(), 0u) << "static/ is not below /fullclient/";
  auto r = control_->get("/__requests");
  ASSERT_TRUE(r);
  EXPECT_EQ(json::parse(r->body)["paths"]["/static/same.zst"]["count"], 1) << "one download serves both";
  EXPECT_FALSE(fs::exists(game_ / ".launcher_download"));
}

TEST_F(FullInstall, TheExecutableGoesInLastSoAnUnfinishedRunLeavesNone) {
  // One thread: the pack with the executable completes first, then the raw
  // file fails (missing on the server) or the user cancels.
  const std::string exe = "MZ" + content(3000, 5), data = content(4000, 6);
  write_file(root_ / "static" / "exe.bin", exe);
  const json m = {{"files",
                   {{{"path", "Drovnika.exe"}, {"size", exe.size()}, {"sha256", sha(exe)}},
                    {{"path", "data.bin"}, {"size", data.size()}, {"sha256", sha(data)}}}},
                  {"downloadPacks",
                   {{{"path", "exe.bin"}, {"size", exe.size()}, {"sha256", sha(exe)}, {"files", {0}}}}}};
  const std::string link = serve_manifest(m);

  EXPECT_EQ(debug_string(install(link, 1)), failed("Ошибка сервера: not_found"));
  EXPECT_FALSE(fs::exists(game_ / "Drovnika.exe"));
  EXPECT_TRUE(fs::exists(game_ / ".launcher_download")) << "the mark of an unfinished installation";

  write_file(root_ / "static" / "data.bin", data);
  Progress cancelling;
  cancelling.cancel_on_status("Загрузка клиента: 1/2 частей");
  EXPECT_EQ(debug_string(install(link, 1, &cancelling)), "Cancelled");
  EXPECT_FALSE(fs::exists(game_ / "Drovnika.exe"));

  // A complete run puts it in place, after every other file.
  ASSERT_EQ(debug_string(install(link, 1)), "Installed");
  EXPECT_EQ(read_file(game_ / "Drovnika.exe"), exe);
  EXPECT_EQ(read_file(game_ / "data.bin"), data);
  EXPECT_FALSE(fs::exists(game_ / "Drovnika.exe.launcher_tmp"));
  EXPECT_FALSE(fs::exists(game_ / ".launcher_download"));
  HashCache cache = HashCache::load(data_ / "hashcache.json");
  EXPECT_TRUE(cache.lookup(game_ / "Drovnika.exe", *file_info(game_ / "Drovnika.exe").value()));
}

TEST_F(FullInstall, ACompleteRunLeavesNoDownloadBehind) {
  // What earlier runs left: a download no job of this plan uses (its
  // manifest has changed since), and some other file.
  write_file(game_ / ".launcher_download" / (std::string(64, 'e') + ".part"), "stale");
  write_file(game_ / ".launcher_download" / "notes.txt", "x");
  ASSERT_EQ(debug_string(install_generated()), "Installed");
  EXPECT_FALSE(fs::exists(game_ / ".launcher_download"));

  // A folder inside is not the launcher's: it stays, and so the download
  // folder cannot go; the run says so rather than leave the mark of an
  // unfinished installation behind unsaid.
  write_file(game_ / ".launcher_download" / "sub" / "x", "x");
  auto outcome = install_generated();
  ASSERT_TRUE(std::holds_alternative<outcome::Failed>(outcome)) << debug_string(outcome);
  EXPECT_TRUE(std::get<outcome::Failed>(outcome).error.starts_with(
      "Ошибка доступа к файлу «" + (game_ / ".launcher_download").string() + "»"))
      << debug_string(outcome);
  EXPECT_EQ(read_file(game_ / ".launcher_download" / "sub" / "x"), "x");
}

TEST_F(FullInstall, VerifiedDataThatDoesNotUnpackIsDeletedAndNotFetchedAgain) {
  // The blob's own digest is right, but it unpacks to other bytes than the
  // file's digest says.
  const std::string wanted = content(5000, 3), other = content(5000, 4);
  const std::string blob = zstd_frame(other);
  write_file(root_ / "static" / "c.zst", blob);
  const json m = {{"files", {{{"path", "c.bin"}, {"size", wanted.size()}, {"sha256", sha(wanted)}}}},
                  {"compressedFiles", {{{"file", 0}, {"path", "c.zst"}, {"size", blob.size()}, {"sha256", sha(blob)}}}}};
  EXPECT_EQ(debug_string(install(serve_manifest(m))),
            failed("Файл «" + (game_ / "c.bin").string() +
                   "» повреждён или изменён: размер или контрольная сумма не совпадают"));
  EXPECT_EQ(log_count("; retry "), 0u);
  EXPECT_FALSE(fs::exists(part(sha(blob))));
  auto r = control_->get("/__requests");
  ASSERT_TRUE(r);
  EXPECT_EQ(json::parse(r->body)["paths"]["/static/c.zst"]["count"], 1);
}

TEST_F(FullInstall, APlainPackCountsForTheDiskSpaceLikeACompressedOne) {
  // A plain pack of 6 MiB lies beside its 6 MiB of files: 12 MiB, not 6.
  const std::uint64_t half = 3 * 1'048'576;
  const json m = {{"files",
                   {{{"path", "a.bin"}, {"size", half}, {"sha256", std::string(64, 'a')}},
                    {{"path", "b.bin"}, {"size", half}, {"sha256", std::string(64, 'b')}}}},
                  {"downloadPacks",
                   {{{"path", "p.bin"}, {"size", 2 * half}, {"sha256", std::string(64, 'c')}, {"files", {0, 1}}}}}};
  auto outcome = install(serve_manifest(m), 1, nullptr,
                         [](const fs::path&) { return std::optional<std::uint64_t>(10 * 1'048'576); });
  EXPECT_EQ(debug_string(outcome), failed("Недостаточно места на диске: нужно 13 МБ, свободно 10 МБ"));
  auto r = control_->get("/__requests");
  ASSERT_TRUE(r);
  EXPECT_FALSE(json::parse(r->body)["paths"].contains("/static/p.bin"));
}

TEST_F(FullInstall, FramesAskingForLargeWindowsAreDecodedWithinLimits) {
  // 3 × 128 KiB in a frame that declares a 16 MiB window: more than a
  // decoder takes on its own, so it waits for a large-window place (free
  // here). A frame that declares 256 MiB is refused whatever the threads.
  const std::string fits = rle_frame(24, 3, 'z');
  const std::string too_large = rle_frame(28, 1, 'y');
  const std::string z(3 * 131072, 'z'), y(131072, 'y');
  write_file(root_ / "static" / "fits.zst", fits);
  write_file(root_ / "static" / "large.zst", too_large);
  auto manifest = [&](const std::string& blob, const std::string& unpacked) {
    return json{{"files", {{{"path", "w.bin"}, {"size", unpacked.size()}, {"sha256", sha(unpacked)}}}},
                {"compressedFiles",
                 {{{"file", 0}, {"path", blob == fits ? "fits.zst" : "large.zst"}, {"size", blob.size()},
                   {"sha256", sha(blob)}}}}};
  };
  EXPECT_EQ(debug_string(install(serve_manifest(manifest(too_large, y)), 16)),
            failed("Ошибка распаковки «" + (game_ / "w.bin").string() +
                   "»: ошибка распаковки zstd: кадру нужно окно больше 128 МБ"));
  EXPECT_FALSE(fs::exists(game_ / "w.bin"));
  // (This client has no executable: the run completes all the same.)
  ASSERT_EQ(debug_string(install(serve_manifest(manifest(fits, z)), 16)),
            failed("Установка завершена, но Drovnika.exe не появился в папке"));
  EXPECT_EQ(read_file(game_ / "w.bin"), z);
}

TEST_F(FullInstall, AFolderAnotherLauncherWorksOnIsLeftAlone) {
  fs::create_directories(game_);
  {
    auto held = overlay::lock_game_folder(game_);
    ASSERT_TRUE(held && *held);
    EXPECT_EQ(debug_string(install_generated()), failed(overlay::folder_in_use_text(game_)));
    EXPECT_EQ(log_count("] game folder " + game_.string() + " is in use by another launcher\n"), 1u);
    // At once: not even the manifests were asked for.
    auto r = control_->get("/__requests");
    ASSERT_TRUE(r);
    EXPECT_FALSE(json::parse(r->body)["paths"].contains("/api/v1/client/manifest")) << r->body;
    std::vector<fs::path> entries;
    for (const auto& entry : fs::directory_iterator(game_)) entries.push_back(entry.path().filename());
    EXPECT_EQ(entries, std::vector<fs::path>{".launcher_lock"});
  }

  // The folder is held from before it is first looked at (here it is made
  // by the run) to the end.
  fs::remove_all(game_);
  std::atomic<int> held_elsewhere{0}, looks{0};
  Progress progress;
  progress.on_status = [&](const std::string& text) {
    if (text != "Проверка уже скачанных файлов…" && !text.starts_with("Загрузка клиента: ") &&
        !text.starts_with("Проверка файлов (1/"))
      return;
    ++looks;
    auto other = overlay::lock_game_folder(game_);
    if (!other && other.error().text() == overlay::folder_in_use_text(game_)) ++held_elsewhere;
  };
  ASSERT_EQ(debug_string(install_generated(4, &progress)), "Installed");
  EXPECT_GE(looks.load(), 3);
  EXPECT_EQ(held_elsewhere.load(), looks.load());
  EXPECT_TRUE(overlay::lock_game_folder(game_)) << "released at the end";
}

}  // namespace
}  // namespace velmora::fullinstall
