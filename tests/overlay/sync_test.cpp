// The Play and Verify task bodies against the dev server: real downloads into
// a temporary game folder, the hash cache in a temporary data folder, faults
// switched on through the server's control endpoints.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "hashing/hashing.h"
#include "logging/logging.h"
#include "overlay/folder_lock.h"
#include "overlay/overlay.h"
#include "patch/patch.h"
#include "platform/platform.h"
#include "support/control_client.h"
#include "support/devserver.h"
#include "support/fixtures.h"

namespace velmora::overlay {
namespace {

using json = nlohmann::json;
using fixtures::read_file;
using fixtures::write_file;
using namespace std::chrono_literals;

// Bytes that depend on their position and a seed, so a wrong offset or a
// mixed-up file shows.
std::string content(std::size_t size, char seed) {
  std::string s(size, '\0');
  for (std::size_t i = 0; i < size; ++i) s[i] = static_cast<char>(seed + (i * 7919 + i / 251) % 61);
  return s;
}

std::string sha256_of(const std::string& bytes) {
  fixtures::TempDir dir;
  write_file(dir / "f", bytes);
  return file_sha256(dir / "f").value().hex;
}

// Progress that remembers what the body reported, and that can ask for
// cancellation itself as soon as a status text begins a certain way.
class RecordingProgress final : public ProgressSink {
 public:
  void set_status(std::string text) override {
    if (on_status) on_status(text);
    std::lock_guard lock(mutex_);
    if (!cancel_on_.empty() && text.starts_with(cancel_on_)) cancel_ = true;
    statuses_.push_back(std::move(text));
  }
  // Called with every status text, on the task's thread.
  std::function<void(const std::string&)> on_status;
  void begin(std::uint64_t total) override {
    std::lock_guard lock(mutex_);
    begins_.push_back(total);
    done_ = 0;
  }
  void add(std::uint64_t n) override { done_ += n; }
  void sub(std::uint64_t n) override {
    std::uint64_t cur = done_.load();
    while (!done_.compare_exchange_weak(cur, cur > n ? cur - n : 0)) {
    }
  }
  void extend(std::uint64_t n) override { extended_ += n; }
  bool is_cancelled() const override { return cancel_; }

  void cancel() { cancel_ = true; }
  std::uint64_t extended() const { return extended_; }
  void cancel_on_status(std::string prefix) { cancel_on_ = std::move(prefix); }
  std::uint64_t done() const { return done_; }
  std::vector<std::uint64_t> begins() const {
    std::lock_guard lock(mutex_);
    return begins_;
  }
  std::vector<std::string> statuses() const {
    std::lock_guard lock(mutex_);
    return statuses_;
  }

 private:
  mutable std::mutex mutex_;
  std::string cancel_on_;
  std::vector<std::string> statuses_;
  std::vector<std::uint64_t> begins_;
  std::atomic<std::uint64_t> done_{0};
  std::atomic<std::uint64_t> extended_{0};
  std::atomic<bool> cancel_{false};
};

// Every file, folder and link below `folder` (links not followed), with file
// contents, so that "nothing was touched" is one comparison. The folder's
// lock file, which the first task on a folder makes and every task keeps
// empty, is left out.
std::map<std::string, std::string> listing(const fs::path& folder) {
  std::map<std::string, std::string> out;
  for (auto it = fs::recursive_directory_iterator(folder); it != fs::recursive_directory_iterator(); ++it) {
    const std::string rel = fs::relative(it->path(), folder).generic_string();
    if (rel == ".launcher_lock" && it->is_regular_file() && it->file_size() == 0) continue;
    if (it->is_symlink()) out[rel] = "link -> " + fs::read_symlink(it->path()).string();
    else if (it->is_directory()) out[rel] = "<folder>";
    else out[rel] = read_file(it->path());
  }
  return out;
}

class OverlaySyncTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(game_);
    fs::create_directories(data_);
    fs::create_directories(root_ / "overlay");
    write_file(root_ / "overlay-version.txt", "7.1");
    ASSERT_TRUE(logging::install_file_logger(data_ / "launcher.log"));
    auto started = testsupport::DevServer::start(testsupport::devserver_binary(), {"--root", root_.string()});
    ASSERT_TRUE(started) << started.error();
    server_.emplace(std::move(*started));
    control_.emplace(server_->base_url());
  }

  void TearDown() override { logging::flush(); }

  // The server's overlay file and, unless told otherwise, the game client.
  void serve(const std::string& path, const std::string& bytes) { write_file(root_ / "overlay" / path, bytes); }
  void install_client() { write_file(game_ / "Drovnika.exe", "MZ"); }

  // A manifest written by hand (served verbatim instead of the listing).
  void serve_manifest(const json& files, const json& extra = json::object()) {
    json manifest = {{"version", "hand"}, {"files", files}};
    manifest.update(extra);
    write_file(root_ / "manifest.json", manifest.dump());
  }
  json entry(const std::string& path, const std::string& bytes, const std::string& link = "") {
    return {{"path", path},
            {"size", bytes.size()},
            {"sha256", sha256_of(bytes)},
            {"url", link.empty() ? "files/" + path : link}};
  }

  void add_fault(const json& fault) {
    auto r = control_->post("/__faults", fault.dump());
    ASSERT_TRUE(r && r->status == 200) << (r ? r->body : r.error());
  }
  void clear_requests() { control_->remove("/__requests"); }
  // Requests per path (control endpoints excluded) with their Range headers.
  json requests() {
    auto r = control_->get("/__requests");
    if (!r || r->status != 200) return json::object();
    return json::parse(r->body)["paths"];
  }
  std::vector<std::string> file_requests() {
    std::vector<std::string> out;
    const json paths = requests();
    for (const auto& item : paths.items())
      if (item.key().starts_with("/files/")) out.push_back(item.key());
    return out;
  }

  VerifyOptions options() {
    VerifyOptions o;
    o.client.connect_timeout = 2000ms;
    o.client.request_timeout = 5000ms;
    o.sync.wait_before_retry = [this](std::chrono::milliseconds delay, const ProgressSink& progress) {
      std::lock_guard guard(waits_lock_);
      waits_.push_back(delay);
      return !progress.is_cancelled();
    };
    return o;
  }
  TaskOutcome play(RecordingProgress& progress) {
    return run_verify(server_->base_url(), game_, false, false, progress, options());
  }
  TaskOutcome verify(RecordingProgress& progress) {
    return run_verify(server_->base_url(), game_, true, true, progress, options());
  }
  std::string play_text() {
    RecordingProgress progress;
    return debug_string(play(progress));
  }

  std::string log_text() {
    logging::flush();
    return read_file(data_ / "launcher.log");
  }
  bool logged(const std::string& level, const std::string& message) {
    return log_text().find(" [" + level + "] " + message + "\n") != std::string::npos;
  }
  HashCache cache() { return HashCache::load(data_ / "hashcache.json"); }

  static std::string synced(std::uint64_t checked, std::uint64_t downloaded, std::uint64_t bytes, bool launch) {
    return debug_string(TaskOutcome(outcome::Synced{{checked, downloaded, bytes}, launch}));
  }
  static std::string failed(const std::string& text) { return debug_string(TaskOutcome(outcome::Failed{text})); }

  fixtures::TempDir dir_;
  const fs::path root_ = dir_ / "server";
  const fs::path game_ = dir_ / "game";
  const fs::path data_ = dir_ / "data";
  fixtures::ScopedEnv home_{"VELMORA_LAUNCHER_HOME", data_.string()};
  std::optional<testsupport::DevServer> server_;
  std::optional<testsupport::ControlClient> control_;
  std::mutex waits_lock_;  // repairs on several threads may wait at once
  std::vector<std::chrono::milliseconds> waits_;
};

TEST_F(OverlaySyncTest, PlayRepairsThenTrustsTheCacheAndVerifyRehashes) {
  const std::string a = content(3000, 'a'), b = content(100, 'b');
  serve("data/a.bin", a);
  serve("data/sub/b.txt", b);
  install_client();
  write_file(game_ / "data" / "a.bin", "short");  // wrong size: replaced without being read
  write_file(game_ / "notes.txt", "not listed");

  RecordingProgress first;
  EXPECT_EQ(debug_string(play(first)), synced(2, 2, 3100, true));
  EXPECT_EQ(read_file(game_ / "data" / "a.bin"), a);
  EXPECT_EQ(read_file(game_ / "data" / "sub" / "b.txt"), b);
  EXPECT_EQ(read_file(game_ / "data" / "a.bin.launcher_backup"), "short");
  EXPECT_FALSE(fs::exists(game_ / "data" / "sub" / "b.txt.launcher_backup")) << "nothing was replaced";
  EXPECT_EQ(read_file(game_ / "notes.txt"), "not listed");
  EXPECT_EQ(first.begins(), (std::vector<std::uint64_t>{3100, 3100}));
  EXPECT_EQ(first.done(), 3100u);
  const auto statuses = first.statuses();
  EXPECT_EQ(statuses, (std::vector<std::string>{
                          "Получение списка файлов…",
                          "Проверка файлов (1/2): data/a.bin",
                          "Проверка файлов (2/2): data/sub/b.txt",
                          "Загрузка (1/2): data/a.bin — 2,9 КБ",
                          "Загрузка (2/2): data/sub/b.txt — 100 Б",
                      }));
  EXPECT_TRUE(logged("INFO", "updated data/a.bin (3000 bytes)")) << log_text();
  EXPECT_TRUE(logged("INFO", "overlay 7.1 in sync: SyncReport { checked: 2, downloaded: 2, bytes: 3100 }"))
      << log_text();
  EXPECT_EQ(cache().size(), 2u);

  // Same size and time, other bytes: a warm cache does not read the file, so
  // Play does not notice, and nothing is downloaded.
  const fs::path target = game_ / "data" / "a.bin";
  // The time is kept to the unit of the file system, as the cache sees it.
  const auto stamp = platform::metadata(target);
  ASSERT_TRUE(stamp);
  const std::string altered = content(3000, 'z');
  write_file(target, altered);
  ASSERT_TRUE(fixtures::set_last_write_time(target, stamp->modified.seconds, stamp->modified.nanoseconds));
  clear_requests();
  RecordingProgress second;
  EXPECT_EQ(debug_string(play(second)), synced(2, 0, 0, true));
  EXPECT_EQ(read_file(target), altered);
  EXPECT_EQ(file_requests(), std::vector<std::string>{});
  EXPECT_EQ(second.begins(), (std::vector<std::uint64_t>{3100, 0}));
  EXPECT_EQ(second.done(), 0u) << "the repair phase starts the bar afresh";

  // Verify rehashes, repairs, and keeps the first backup.
  RecordingProgress third;
  EXPECT_EQ(debug_string(verify(third)), synced(2, 1, 3000, false));
  EXPECT_EQ(read_file(target), a);
  EXPECT_EQ(read_file(game_ / "data" / "a.bin.launcher_backup"), "short");
  EXPECT_EQ(file_requests(), std::vector<std::string>{"/files/data/a.bin"});
  EXPECT_EQ(third.begins(), (std::vector<std::uint64_t>{3100, 3000}));
  EXPECT_EQ(third.done(), 3000u);
  for (const auto& [path, bytes] : listing(game_)) EXPECT_FALSE(path.ends_with(".launcher_tmp")) << path;
}

TEST_F(OverlaySyncTest, UnreachableManifestIsOfflineOtherFailuresAreFailed) {
  serve("a.bin", content(10, 'a'));
  install_client();

  add_fault({{"path", "/api/v1/client/manifest"}, {"kind", "status"}, {"status", 503},
             {"body", "<html>busy</html>"}, {"count", 1}});
  EXPECT_EQ(play_text(), debug_string(TaskOutcome(outcome::Offline{"Сервер вернул ошибку HTTP 503"})));
  EXPECT_TRUE(logged("WARN", "manifest unavailable: Сервер вернул ошибку HTTP 503")) << log_text();
  EXPECT_EQ(log_text().find("task failed"), std::string::npos);

  add_fault({{"path", "/api/v1/client/manifest"}, {"kind", "status"}, {"status", 404},
             {"body", "<html>gone</html>"}, {"count", 1}});
  EXPECT_EQ(play_text(), failed("Сервер вернул ошибку HTTP 404"));
  EXPECT_TRUE(logged("ERROR", "task failed: Сервер вернул ошибку HTTP 404")) << log_text();

  write_file(root_ / "manifest.json", R"({"version":"x","files":[]} trailing)");
  RecordingProgress garbled;
  auto outcome = play(garbled);
  ASSERT_TRUE(std::holds_alternative<outcome::Failed>(outcome)) << debug_string(outcome);
  EXPECT_TRUE(std::get<outcome::Failed>(outcome).error.starts_with("Некорректный ответ сервера: "));

  server_->stop();
  EXPECT_EQ(play_text(),
            debug_string(TaskOutcome(outcome::Offline{"Нет связи с сервером: не удалось подключиться к серверу"})));
  EXPECT_EQ(listing(game_), (std::map<std::string, std::string>{{"Drovnika.exe", "MZ"}}));
}

// What the launcher cannot take from a server is no lost connection: a
// manifest too long to hold, or a link too long to request, fails the task
// at once, not offline and without retries.
TEST_F(OverlaySyncTest, RepliesTheLauncherCannotTakeAreFailuresNotOffline) {
  const std::string a = content(10, 'a');
  serve("a.bin", a);
  install_client();

  add_fault({{"path", "/api/v1/client/manifest"}, {"kind", "endless"}, {"body", "{\"files\":["}, {"count", 1}});
  VerifyOptions limited = options();
  limited.client.max_reply_size = 1 << 20;
  RecordingProgress progress;
  EXPECT_EQ(debug_string(run_verify(server_->base_url(), game_, false, false, progress, limited)),
            failed("Некорректный ответ сервера: ответ длиннее 1048576 байт"));

  const std::string link = "files/" + std::string(9'000'000, 'a');
  serve_manifest(json::array({entry("a.bin", a, link)}));
  EXPECT_EQ(play_text(), failed("Некорректный ответ сервера: слишком длинная ссылка (" +
                                std::to_string(server_->base_url().size() + link.size()) + " байт)"));
  EXPECT_TRUE(waits_.empty()) << "not retried";
  EXPECT_EQ(file_requests(), std::vector<std::string>{});
  EXPECT_EQ(log_text().find("manifest unavailable"), std::string::npos);
}

// A refused certificate: the player reads the usual text, the log also the
// TLS library's reason.
TEST_F(OverlaySyncTest, TheLogSaysWhyTheServersCertificateWasRefused) {
  install_client();
  auto certs = testsupport::make_test_certificates(dir_ / "tls");
  ASSERT_TRUE(certs) << certs.error();
  auto tls = testsupport::DevServer::start(
      testsupport::devserver_binary(),
      {"--root", root_.string(), "--tls-cert", certs->server_cert.string(), "--tls-key", certs->server_key.string()});
  ASSERT_TRUE(tls) << tls.error();
  std::string base = tls->base_url();
  base.replace(base.find("127.0.0.1"), 9, "localhost");
  const std::string text = "Нет связи с сервером: не удалось подключиться к серверу";

  RecordingProgress progress;
  EXPECT_EQ(debug_string(run_verify(base, game_, false, false, progress, options())),
            debug_string(TaskOutcome(outcome::Offline{text})));
#ifdef _WIN32
  const std::string record = " [WARN] manifest unavailable: " + text + " (";
#else
  const std::string record = " [WARN] manifest unavailable: " + text +
                             " (SSL certificate problem: unable to get local issuer certificate)\n";
#endif
  EXPECT_NE(log_text().find(record), std::string::npos) << log_text();
}

TEST_F(OverlaySyncTest, FolderWithoutTheClientOffersTheFullInstallOrFails) {
  serve("a.bin", content(10, 'a'));
  const std::string no_client =
      failed("В папке «" + game_.string() + "» нет Drovnika.exe. Выберите папку с клиентом игры в настройках.");
  const std::pair<std::optional<std::string>, std::string> cases[] = {
      {R"({"manifest":"https://cdn.example/full.json","note":"Клиент 0.8.2"})",
       debug_string(TaskOutcome(outcome::NeedFullInstall{"https://cdn.example/full.json", "Клиент 0.8.2"}))},
      {R"({"manifest":"  full.json "})", debug_string(TaskOutcome(outcome::NeedFullInstall{"  full.json ", ""}))},
      {R"({"manifest":" \t\u00a0"})", no_client},
      {R"({"note":"без ссылки"})", no_client},
      {std::nullopt, no_client},
  };
  fs::create_directories(game_ / "Drovnika.exe" / "not a program");
  const auto before = listing(game_);
  for (const auto& [base_client, expected] : cases) {
    if (base_client) write_file(root_ / "baseclient.json", *base_client);
    else fs::remove(root_ / "baseclient.json");
    EXPECT_EQ(play_text(), expected) << base_client.value_or("none");
  }
  EXPECT_EQ(listing(game_), before);
  EXPECT_FALSE(fs::exists(data_ / "hashcache.json"));
  EXPECT_EQ(file_requests(), std::vector<std::string>{});
}

TEST_F(OverlaySyncTest, OneBadEntryAnywhereStopsTheCheckBeforeAnyFileIsTouched) {
  const std::string a = content(3000, 'a'), c = content(50, 'c');
  serve("data/a.bin", a);
  serve("data/c.bin", c);
  install_client();
  write_file(game_ / "data" / "a.bin", content(3000, 'x'));  // would be repaired
  const auto before = listing(game_);

  json good_a = entry("data/a.bin", a), good_c = entry("data/c.bin", c);
  auto with = [](json e, const char* key, json value) {
    e[key] = std::move(value);
    return e;
  };
  const std::string bad_path = "Недопустимый путь к файлу от сервера: «";
  struct Case {
    json files;
    std::string text;
  };
  const Case cases[] = {
      {{good_a, with(good_c, "path", "../evil.txt")}, bad_path + "../evil.txt»"},
      {{with(good_c, "path", "C:/Windows/x.dat"), good_a}, bad_path + "C:/Windows/x.dat»"},
      {{good_a, with(good_c, "path", "bin/tool.Exe")}, bad_path + "bin/tool.Exe (исполняемые файлы запрещены)»"},
      {{with(good_c, "path", "ui/Run.JS"), good_a}, bad_path + "ui/Run.JS (исполняемые файлы запрещены)»"},
      {{with(good_c, "path", "data/Readme.TXT"), good_a, with(good_c, "path", "data/readme.txt")},
       bad_path + "data/readme.txt (повтор в манифесте)»"},
      {{with(good_c, "path", "Данные/Файл.txt"), with(good_c, "path", "данные/фАЙЛ.txt")},
       bad_path + "данные/фАЙЛ.txt (повтор в манифесте)»"},
      // Names of the launcher's own working files: taken for another
      // file's download in progress, a kept first version, the backup
      // being copied, or the full installation's folder.
      {{good_a, with(good_c, "path", "data/a.bin.launcher_tmp")},
       bad_path + "data/a.bin.launcher_tmp (служебное имя лаунчера)»"},
      {{with(good_c, "path", "data/a.bin.launcher_tmp"), good_a},
       bad_path + "data/a.bin.launcher_tmp (служебное имя лаунчера)»"},
      {{good_a, with(good_c, "path", "data/a.bin.launcher_backup")},
       bad_path + "data/a.bin.launcher_backup (служебное имя лаунчера)»"},
      {{good_a, with(good_c, "path", "data/a.bin.launcher_backup.launcher_tmp")},
       bad_path + "data/a.bin.launcher_backup.launcher_tmp (служебное имя лаунчера)»"},
      {{good_a, with(good_c, "path", ".launcher_download/c.part")},
       bad_path + ".launcher_download/c.part (служебное имя лаунчера)»"},
      {{good_a, with(good_c, "sha256", std::string(63, 'a'))},
       "Некорректный ответ сервера: некорректная контрольная сумма для data/c.bin"},
      {{good_a, with(good_c, "sha256", std::string(63, 'a') + "g")},
       "Некорректный ответ сервера: некорректная контрольная сумма для data/c.bin"},
      {{good_a, with(good_c, "url", "ftp://files.example/c.bin")},
       "Некорректный ответ сервера: недопустимая ссылка «ftp://files.example/c.bin»"},
  };
  for (const Case& c : cases) {
    serve_manifest(c.files);
    clear_requests();
    EXPECT_EQ(play_text(), failed(c.text)) << c.files.dump();
    EXPECT_EQ(listing(game_), before) << c.files.dump();
    EXPECT_EQ(file_requests(), std::vector<std::string>{}) << c.files.dump();
  }
  EXPECT_FALSE(fs::exists(data_ / "hashcache.json")) << "no digest was taken";
}

TEST_F(OverlaySyncTest, LinksAndDigestsAreTakenAsTheServerMayWriteThem) {
  const std::string jsx = content(70, 'j'), readme = content(80, 'r'), a = content(90, 'a');
  serve("lib/app.jsx", jsx);
  serve("scripts.js/readme", readme);
  serve("data/a.bin", a);
  install_client();
  std::string upper = sha256_of(a);
  for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  serve_manifest({entry("lib/app.jsx", jsx), entry("scripts.js/readme", readme, "/files/scripts.js/readme"),
                  {{"path", "data/a.bin"}, {"size", 90}, {"sha256", " " + upper + "\t"},
                   {"url", server_->base_url() + "files/data/a.bin"}}});

  EXPECT_EQ(play_text(), synced(3, 3, 240, true));
  EXPECT_EQ(read_file(game_ / "lib" / "app.jsx"), jsx);
  EXPECT_EQ(read_file(game_ / "scripts.js" / "readme"), readme);
  EXPECT_EQ(read_file(game_ / "data" / "a.bin"), a);
  EXPECT_EQ(play_text(), synced(3, 0, 0, true)) << "the upper-case digest matches the file on disk";
}

TEST_F(OverlaySyncTest, AnEmptyListedFileIsCreated) {
  serve("empty.cfg", "");
  serve("a.bin", content(10, 'a'));
  install_client();
  EXPECT_EQ(play_text(), synced(2, 2, 10, true));
  EXPECT_TRUE(fs::is_regular_file(game_ / "empty.cfg"));
  EXPECT_FALSE(fs::exists(game_ / "empty.cfg.launcher_tmp"));
  EXPECT_EQ(play_text(), synced(2, 0, 0, true));
}

TEST_F(OverlaySyncTest, EmptyManifestChangesNothing) {
  install_client();
  serve_manifest(json::array());
  RecordingProgress progress;
  EXPECT_EQ(debug_string(play(progress)), synced(0, 0, 0, true));
  EXPECT_EQ(progress.begins(), (std::vector<std::uint64_t>{0, 0}));
  EXPECT_EQ(listing(game_), (std::map<std::string, std::string>{{"Drovnika.exe", "MZ"}}));
  EXPECT_FALSE(fs::exists(data_ / "hashcache.json"));
}

TEST_F(OverlaySyncTest, TransientFailuresAreRetriedTwiceWithGrowingPauses) {
  const std::string a = content(3000, 'a');
  serve("data/a.bin", a);
  install_client();
  struct Case {
    int failures;
    std::vector<std::string> ranges;
    std::vector<std::chrono::milliseconds> waits;
  };
  const Case cases[] = {
      {1, {"bytes=100-"}, {1000ms}},
      {2, {"bytes=100-", "bytes=200-"}, {1000ms, 2000ms}},
      {3, {"bytes=100-", "bytes=200-"}, {1000ms, 2000ms}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.failures);
    fs::remove_all(game_ / "data");
    clear_requests();
    waits_.clear();
    const std::size_t log_start = log_text().size();
    // Each cut request still delivers its first 100 bytes, which the next
    // attempt resumes from.
    add_fault({{"path", "/files/data/a.bin"}, {"kind", "close_after"}, {"bytes", 100}, {"count", c.failures}});
    RecordingProgress progress;
    const TaskOutcome outcome = play(progress);
    EXPECT_EQ(waits_, c.waits);
    const json stats = requests()["/files/data/a.bin"];
    EXPECT_EQ(stats["ranges"].get<std::vector<std::string>>(), c.ranges);
    const std::string log = log_text().substr(log_start);
    const std::string warning = " [WARN] download data/a.bin failed (Нет связи с сервером: ";
    for (int k = 1; k <= 2; ++k) {
      const std::string retry = "), retry " + std::to_string(k) + "\n";
      const bool expected = k <= static_cast<int>(c.waits.size());
      std::size_t at = log.find(retry);
      EXPECT_EQ(at != std::string::npos, expected) << log;
      if (at != std::string::npos) {
        EXPECT_NE(log.rfind(warning, at), std::string::npos) << log;
      }
    }
    if (c.failures < 3) {
      EXPECT_EQ(debug_string(outcome), synced(1, 1, 3000, true));
      EXPECT_EQ(read_file(game_ / "data" / "a.bin"), a);
      EXPECT_EQ(stats["count"], c.failures + 1);
      EXPECT_EQ(progress.done(), 3000u) << "failed attempts took their bytes back";
    } else {
      ASSERT_TRUE(std::holds_alternative<outcome::Failed>(outcome)) << debug_string(outcome);
      EXPECT_TRUE(std::get<outcome::Failed>(outcome).error.starts_with("Нет связи с сервером: "));
      EXPECT_EQ(stats["count"], 3);
      EXPECT_FALSE(fs::exists(game_ / "data" / "a.bin"));
      EXPECT_EQ(fs::file_size(game_ / "data" / "a.bin.launcher_tmp"), 300u) << "kept for the next attempt";
      EXPECT_EQ(progress.done(), 0u);
    }
  }
}

TEST_F(OverlaySyncTest, PermanentFailureIsNotRetried) {
  serve("a.bin", content(300, 'a'));
  serve("b.bin", content(300, 'b'));
  install_client();
  add_fault({{"path", "/files/a.bin"}, {"kind", "status"}, {"status", 404}, {"body", "<html>no</html>"}});
  EXPECT_EQ(play_text(), failed("Сервер вернул ошибку HTTP 404"));
  EXPECT_EQ(requests()["/files/a.bin"]["count"], 1);
  EXPECT_EQ(file_requests(), std::vector<std::string>{"/files/a.bin"}) << "the check stops at the first failure";
  EXPECT_TRUE(waits_.empty());
  EXPECT_EQ(log_text().find("retry"), std::string::npos) << log_text();
}

TEST_F(OverlaySyncTest, CancellingDuringAPauseBeforeARetryEndsTheTask) {
  serve("a.bin", content(3000, 'a'));
  install_client();
  add_fault({{"path", "/files/a.bin"}, {"kind", "close_after"}, {"bytes", 100}, {"count", 1}});
  RecordingProgress progress;
  VerifyOptions o = options();
  o.sync.wait_before_retry = [&progress](std::chrono::milliseconds delay, const ProgressSink& sink) {
    EXPECT_EQ(delay, 1000ms);
    progress.cancel();  // as the window's button would, while the task waits
    return wait_unless_cancelled(delay, sink);
  };
  EXPECT_EQ(debug_string(run_verify(server_->base_url(), game_, false, false, progress, o)), "Cancelled");
  EXPECT_EQ(requests()["/files/a.bin"]["count"], 1);
  EXPECT_EQ(fs::file_size(game_ / "a.bin.launcher_tmp"), 100u);
}

TEST_F(OverlaySyncTest, CancellingWhileCheckingKeepsWhatWasHashed) {
  const std::string one = content(500, '1'), two = content(500, '2'), three = content(500, '3');
  serve("1.bin", one);
  serve("2.bin", two);
  serve("3.bin", three);
  install_client();
  write_file(game_ / "1.bin", one);
  write_file(game_ / "2.bin", content(500, 'x'));
  const auto before = listing(game_);

  RecordingProgress progress;
  progress.cancel_on_status("Проверка файлов (2/3)");
  EXPECT_EQ(debug_string(play(progress)), "Cancelled");
  EXPECT_EQ(listing(game_), before);
  EXPECT_EQ(file_requests(), std::vector<std::string>{});
  EXPECT_EQ(log_text().find("task failed"), std::string::npos) << "a cancellation is no failure";
  // The first file's digest was taken before the cancellation and is kept.
  HashCache saved = cache();
  EXPECT_EQ(saved.size(), 1u);
  auto info = file_info(game_ / "1.bin").value().value();
  EXPECT_EQ(saved.lookup(game_ / "1.bin", info), sha256_of(one));
}

TEST_F(OverlaySyncTest, CancellingWhileDownloadingKeepsRepairedFilesAndResumesThePartialOne) {
  std::vector<std::string> files;
  for (char seed : {'1', '2', '3', '4', '5'}) {
    files.push_back(content(seed == '3' ? 40000 : 2000, seed));
    serve(std::string(1, seed) + ".bin", files.back());
  }
  install_client();
  // The third file arrives 1000 bytes at a time, so the cancellation lands
  // in the middle of it.
  add_fault({{"path", "/files/3.bin"}, {"kind", "trickle"}, {"bytes", 1000}, {"interval_ms", 50}});

  RecordingProgress progress;
  const fs::path partial = game_ / "3.bin.launcher_tmp";
  std::jthread canceller([&](std::stop_token stop) {
    while (!stop.stop_requested()) {
      std::error_code ec;
      if (fs::file_size(partial, ec) >= 1000 && !ec) {
        progress.cancel();
        return;
      }
      std::this_thread::sleep_for(5ms);
    }
  });
  EXPECT_EQ(debug_string(play(progress)), "Cancelled");
  canceller.request_stop();
  canceller.join();

  EXPECT_EQ(read_file(game_ / "1.bin"), files[0]);
  EXPECT_EQ(read_file(game_ / "2.bin"), files[1]);
  EXPECT_FALSE(fs::exists(game_ / "3.bin"));
  EXPECT_FALSE(fs::exists(game_ / "4.bin"));
  const auto kept = fs::file_size(partial);
  EXPECT_GE(kept, 1000u);
  EXPECT_LT(kept, 40000u);
  EXPECT_EQ(cache().size(), 2u) << "the repaired files are remembered";

  // Next time: the repaired files come from the cache, the partial one is
  // resumed, the rest downloaded.
  control_->remove("/__faults");
  clear_requests();
  EXPECT_EQ(play_text(), synced(5, 3, 44000, true));
  for (std::size_t i = 0; i < files.size(); ++i)
    EXPECT_EQ(read_file(game_ / (std::to_string(i + 1) + ".bin")), files[i]) << i;
  EXPECT_EQ(file_requests(), (std::vector<std::string>{"/files/3.bin", "/files/4.bin", "/files/5.bin"}));
  EXPECT_EQ(requests()["/files/3.bin"]["ranges"], json::array({"bytes=" + std::to_string(kept) + "-"}));
}

// ---- Repairs on several threads ------------------------------------------

TEST_F(OverlaySyncTest, RepairsOnSeveralThreadsKeepEveryRuleOfOneAfterAnother) {
  // 24 files: eight differ in content (same size), eight in size, eight are
  // missing; one is cut off once and resumed.
  std::vector<std::string> files;
  std::uint64_t bytes = 0;
  for (int i = 0; i < 24; ++i) {
    files.push_back(content(i % 3 == 0 ? 300'000 : 5'000 + i, static_cast<char>('A' + i)));
    bytes += files.back().size();
    serve("f" + std::to_string(i) + ".bin", files.back());
    const fs::path local = game_ / ("f" + std::to_string(i) + ".bin");
    if (i < 8) write_file(local, content(files.back().size(), 'z'));
    else if (i < 16) write_file(local, "old " + std::to_string(i));
  }
  install_client();
  add_fault({{"path", "/files/f5.bin"}, {"kind", "close_after"}, {"bytes", 100}, {"count", 1}});

  RecordingProgress progress;
  VerifyOptions o = options();
  o.sync.threads = 4;
  EXPECT_EQ(debug_string(run_verify(server_->base_url(), game_, false, false, progress, o)),
            synced(24, 24, bytes, true));
  for (int i = 0; i < 24; ++i) {
    const fs::path local = game_ / ("f" + std::to_string(i) + ".bin");
    EXPECT_EQ(read_file(local), files[i]) << i;
    EXPECT_FALSE(fs::exists(with_suffix(local, ".launcher_tmp"))) << i;
    const fs::path backup = with_suffix(local, ".launcher_backup");
    if (i < 8) EXPECT_EQ(read_file(backup), content(files[i].size(), 'z')) << i;
    else if (i < 16) EXPECT_EQ(read_file(backup), "old " + std::to_string(i)) << i;
    else EXPECT_FALSE(fs::exists(backup)) << i;
  }
  // The cut download was retried once and resumed.
  EXPECT_EQ(waits_, std::vector<std::chrono::milliseconds>{1000ms});
  EXPECT_EQ(requests()["/files/f5.bin"]["ranges"], json::array({"bytes=100-"}));
  EXPECT_NE(log_text().find(" [WARN] download f5.bin failed (Нет связи с сервером: "), std::string::npos)
      << log_text();
  // Each file's progress counted once, the failed attempt's taken back.
  EXPECT_EQ(progress.begins().back(), bytes);
  EXPECT_EQ(progress.done(), bytes);
  // The caption counts the files started, in order, naming the latest.
  std::vector<std::string> captions;
  for (const std::string& s : progress.statuses())
    if (s.starts_with("Загрузка (")) captions.push_back(s.substr(0, s.find(':')));
  ASSERT_EQ(captions.size(), 24u);
  for (int i = 0; i < 24; ++i) EXPECT_EQ(captions[i], "Загрузка (" + std::to_string(i + 1) + "/24)");
  // Every repaired file is in the cache: the next Play reads nothing and
  // downloads nothing.
  EXPECT_EQ(cache().size(), 24u);
  clear_requests();
  EXPECT_EQ(debug_string(run_verify(server_->base_url(), game_, false, false, progress, o)),
            synced(24, 0, 0, true));
  EXPECT_TRUE(file_requests().empty());
}

TEST_F(OverlaySyncTest, FilesAreRepairedAtTheSameTimeOverFewConnections) {
  // Four slow files: the fourth starts while the first is still on its way.
  for (char seed : {'1', '2', '3', '4'}) {
    serve(std::string(1, seed) + ".bin", content(20'000, seed));
    add_fault({{"path", "/files/" + std::string(1, seed) + ".bin"},
               {"kind", "trickle"},
               {"bytes", 1000},
               {"interval_ms", 100}});
  }
  for (int i = 0; i < 40; ++i)
    serve("small/" + std::to_string(i) + ".txt", content(1000, static_cast<char>('a' + i % 26)));
  install_client();
  RecordingProgress progress;
  std::optional<bool> first_done_when_fourth_started;
  progress.on_status = [&](const std::string& text) {
    // The manifest lists the files sorted: 1.bin to 4.bin come first.
    if (text.starts_with("Загрузка (4/44)")) first_done_when_fourth_started = fs::exists(game_ / "1.bin");
  };
  VerifyOptions o = options();
  o.sync.threads = 4;
  EXPECT_EQ(debug_string(run_verify(server_->base_url(), game_, false, false, progress, o)),
            synced(44, 44, 120'000, true));
  ASSERT_TRUE(first_done_when_fourth_started.has_value());
  EXPECT_FALSE(*first_done_when_fourth_started) << "the files went one after another";
  // Each thread keeps its connection from file to file (the manifest's
  // request shares one of them).
  auto log = control_->get("/__requests");
  ASSERT_TRUE(log && log->status == 200);
  EXPECT_LE(json::parse(log->body)["connections"].get<int>(), 4) << log->body;
}

TEST_F(OverlaySyncTest, AFailureStopsTheFilesInFlightAndIsTheOneReported) {
  // Five files stall halfway; the sixth is missing on the server. The
  // stalled ones stop at once rather than wait out the time-out and retry.
  for (char seed : {'1', '2', '3', '4', '5'}) {
    serve(std::string(1, seed) + ".bin", content(50'000, seed));
    add_fault({{"path", "/files/" + std::string(1, seed) + ".bin"}, {"kind", "stall_after"}, {"bytes", 1000}});
  }
  serve("6.bin", content(100, '6'));
  add_fault({{"path", "/files/6.bin"}, {"kind", "status"}, {"status", 404}, {"body", "<html>no</html>"}});
  install_client();
  RecordingProgress progress;
  VerifyOptions o = options();
  o.client.request_timeout = 60s;
  o.sync.threads = 6;
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(debug_string(run_verify(server_->base_url(), game_, false, false, progress, o)),
            failed("Сервер вернул ошибку HTTP 404"));
  EXPECT_LT(std::chrono::steady_clock::now() - started, 30s) << "the stalled downloads waited for their time-out";
  EXPECT_TRUE(waits_.empty());
  EXPECT_EQ(log_text().find("retry"), std::string::npos) << log_text();
  for (char seed : {'1', '2', '3', '4', '5', '6'}) EXPECT_FALSE(fs::exists(game_ / (std::string(1, seed) + ".bin")));
  EXPECT_EQ(progress.done(), 0u) << "the stopped downloads took their bytes back";
}

TEST_F(OverlaySyncTest, CancellingStopsEveryThreadAndTheNextPlayResumes) {
  std::vector<std::string> files;
  for (char seed : {'1', '2', '3', '4', '5', '6'}) {
    files.push_back(content(60'000, seed));
    serve(std::string(1, seed) + ".bin", files.back());
  }
  install_client();
  add_fault({{"path", "/files/*"}, {"kind", "trickle"}, {"bytes", 1000}, {"interval_ms", 50}});
  RecordingProgress progress;
  // Cancelled once three downloads have their first bytes on disk.
  std::jthread canceller([&](std::stop_token stop) {
    while (!stop.stop_requested()) {
      int partial = 0;
      for (char seed : {'1', '2', '3'}) {
        std::error_code ec;
        if (fs::file_size(game_ / (std::string(1, seed) + ".bin.launcher_tmp"), ec) >= 1000 && !ec) ++partial;
      }
      if (partial == 3) {
        progress.cancel();
        return;
      }
      std::this_thread::sleep_for(5ms);
    }
  });
  VerifyOptions o = options();
  o.sync.threads = 3;
  EXPECT_EQ(debug_string(run_verify(server_->base_url(), game_, false, false, progress, o)), "Cancelled");
  canceller.request_stop();
  canceller.join();
  for (char seed : {'4', '5', '6'})
    EXPECT_FALSE(fs::exists(game_ / (std::string(1, seed) + ".bin.launcher_tmp"))) << "never started: " << seed;
  EXPECT_EQ(file_requests(), (std::vector<std::string>{"/files/1.bin", "/files/2.bin", "/files/3.bin"}));

  control_->remove("/__faults");
  clear_requests();
  RecordingProgress again;
  EXPECT_EQ(debug_string(run_verify(server_->base_url(), game_, false, false, again, o)),
            synced(6, 6, 360'000, true));
  for (std::size_t i = 0; i < files.size(); ++i)
    EXPECT_EQ(read_file(game_ / (std::to_string(i + 1) + ".bin")), files[i]) << i;
  for (const char* resumed : {"/files/1.bin", "/files/2.bin", "/files/3.bin"})
    EXPECT_EQ(requests()[resumed]["ranges"].size(), 1u) << resumed;
}

TEST_F(OverlaySyncTest, TheSpeedLimitHoldsForOneThreadAndForEight) {
  // 20 MiB at 2 MiB/s: ten seconds, give or take a tenth, however many
  // threads share the limit. Timed from the first download's start to the
  // task's end.
  constexpr std::uint64_t kMiB = 1 << 20;
  for (int i = 0; i < 8; ++i) serve(std::to_string(i) + ".bin", content(20 * kMiB / 8, static_cast<char>('a' + i)));
  install_client();
  for (std::uint64_t threads : {1u, 8u}) {
    SCOPED_TRACE(threads);
    for (int i = 0; i < 8; ++i) fs::remove(game_ / (std::to_string(i) + ".bin"));
    RecordingProgress progress;
    std::optional<std::chrono::steady_clock::time_point> first_download;
    progress.on_status = [&](const std::string& text) {
      if (!first_download && text.starts_with("Загрузка (")) first_download = std::chrono::steady_clock::now();
    };
    VerifyOptions o = options();
    o.sync.threads = threads;
    o.speed_limit = 2 * kMiB;
    EXPECT_EQ(debug_string(run_verify(server_->base_url(), game_, false, false, progress, o)),
              synced(8, 8, 20 * kMiB, true));
    ASSERT_TRUE(first_download.has_value());
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - *first_download).count();
    EXPECT_GE(seconds, 9.0);
    EXPECT_LE(seconds, 11.0);
  }
}

TEST_F(OverlaySyncTest, SomethingInTheWayOfAFileStopsTheCheckUntouched) {
  serve("a.bin", content(100, 'a'));
  serve("maps", content(100, 'm'));
  serve("cfg/settings.ini", content(100, 'c'));
  install_client();
  fs::create_directories(game_ / "maps" / "old");
  write_file(game_ / "cfg", "a file where a folder belongs");
  const auto before = listing(game_);

  // A folder where the file belongs.
  serve_manifest({entry("a.bin", content(100, 'a')), entry("maps", content(100, 'm'))});
  EXPECT_EQ(play_text(), failed("«" + (game_ / "maps").string() + "» — это папка, а не файл"));
  EXPECT_EQ(listing(game_), before);

  // A file where a folder on the way belongs looks like a missing file (as
  // a missing folder on the way would); the download then cannot make the
  // folder and stops the repair before the next file.
  serve_manifest({entry("cfg/settings.ini", content(100, 'c')), entry("a.bin", content(100, 'a'))});
  RecordingProgress progress;
  const TaskOutcome outcome = play(progress);
  ASSERT_TRUE(std::holds_alternative<outcome::Failed>(outcome)) << debug_string(outcome);
  EXPECT_TRUE(std::get<outcome::Failed>(outcome).error.starts_with("Ошибка доступа к файлу «" +
                                                                     (game_ / "cfg").string() + "»: "))
      << debug_string(outcome);
  EXPECT_EQ(listing(game_), before);
  EXPECT_EQ(file_requests(), std::vector<std::string>{});
}

// A folder of the game that is a link to somewhere else is written through:
// the manifest can only name paths below the game folder, but links that the
// user (or anything else) put there are followed like any program would.
TEST_F(OverlaySyncTest, LinkedFoldersAreWrittenThroughLinkedFilesAreReplaced) {
#ifdef _WIN32
  // MinGW's std::filesystem cannot make symbolic links (and Windows lets
  // only privileged or developer-mode users make them).
  GTEST_SKIP() << "symbolic links are made on Linux only";
#endif
  fixtures::TempDir elsewhere;
  const std::string a = content(200, 'a'), b = content(300, 'b');
  serve("data/a.bin", a);
  serve("b.bin", b);
  install_client();
  fs::create_directory_symlink(elsewhere.path(), game_ / "data");
  write_file(elsewhere / "outside.bin", "outside content");
  fs::create_symlink(elsewhere / "outside.bin", game_ / "b.bin");

  EXPECT_EQ(play_text(), synced(2, 2, 500, true));
  // Through the folder link: the file lands in the linked folder.
  EXPECT_TRUE(fs::is_symlink(game_ / "data"));
  EXPECT_EQ(read_file(elsewhere / "a.bin"), a);
  // A linked file: the new file replaces the link itself; the file it pointed
  // to keeps its content, and the backup holds a copy of that content.
  EXPECT_FALSE(fs::is_symlink(game_ / "b.bin"));
  EXPECT_EQ(read_file(game_ / "b.bin"), b);
  EXPECT_EQ(read_file(elsewhere / "outside.bin"), "outside content");
  EXPECT_EQ(read_file(game_ / "b.bin.launcher_backup"), "outside content");
  EXPECT_EQ(play_text(), synced(2, 0, 0, true));
}

// A server that answers every resume with a part starting elsewhere: a
// partial file left by an earlier Play can never be continued. It is
// dropped and the file downloaded whole, so Play does not stay blocked; and
// when the fresh start fails as well, a later Play carries on from it.
TEST_F(OverlaySyncTest, APartialFileTheServerCannotContinueIsDownloadedAfresh) {
  const std::string a = content(3000, 'a'), b = content(300'000, 'b');
  serve("a.bin", a);
  install_client();
  write_file(game_ / "a.bin.launcher_tmp", a.substr(0, 1000));
  add_fault({{"path", "/files/a.bin"}, {"kind", "wrong_content_range"}});

  EXPECT_EQ(play_text(), synced(1, 1, 3000, true));
  EXPECT_EQ(read_file(game_ / "a.bin"), a);
  EXPECT_FALSE(fs::exists(game_ / "a.bin.launcher_tmp"));
  EXPECT_EQ(requests()["/files/a.bin"]["ranges"], json::array({"bytes=1000-"}));
  EXPECT_EQ(requests()["/files/a.bin"]["count"], 2);

  // Every attempt's fresh start breaks off after 100 bytes.
  serve("b.bin", b);
  write_file(game_ / "b.bin.launcher_tmp", content(1000, 'o'));
  for (int attempt = 0; attempt < kDownloadAttempts; ++attempt) {
    add_fault({{"path", "/files/b.bin"}, {"kind", "wrong_content_range"}, {"count", 1}});
    add_fault({{"path", "/files/b.bin"}, {"kind", "close_after"}, {"bytes", 100}, {"count", 1}});
  }
  const std::string outcome = play_text();
  EXPECT_TRUE(outcome.starts_with("Failed { error: \"Нет связи с сервером: обрыв загрузки: ")) << outcome;
  EXPECT_EQ(read_file(game_ / "b.bin.launcher_tmp"), b.substr(0, 100));
  control_->remove("/__faults");
  EXPECT_EQ(play_text(), synced(2, 1, 300'000, true));
  EXPECT_EQ(read_file(game_ / "b.bin"), b);
  EXPECT_EQ(requests()["/files/b.bin"]["ranges"],
            json::array({"bytes=1000-", "bytes=100-", "bytes=100-", "bytes=100-"}));
}

// Same size, other bytes, a last-write time after 2262 (where nanoseconds
// overflow signed 64 bits): the changed time tells the cache its digest is
// stale, so the file is read and repaired.
TEST_F(OverlaySyncTest, FilesDatedAfter2262AreToldApartByTheirTime) {
  const std::string a = content(3000, 'a');
  serve("a.bin", a);
  install_client();
  const fs::path target = game_ / "a.bin";
  auto date = [&target](std::int64_t seconds, std::uint32_t nanoseconds) {
    ASSERT_TRUE(fixtures::set_last_write_time(target, seconds, nanoseconds));
  };
  write_file(target, a);
  date(10'413'792'000, 500'000'000);  // 2300-01-01 00:00:00.5 UTC
  EXPECT_EQ(play_text(), synced(1, 0, 0, true));
  const HashCache saved = cache();
  const std::optional<CacheEntry> entry = saved.find(cache_key(target));
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->mtime, "10413792000500000000");

  const std::string altered = content(3000, 'z');
  write_file(target, altered);
  date(10'445'328'000, 500'000'000);  // 2301
  EXPECT_EQ(play_text(), synced(1, 1, 3000, true));
  EXPECT_EQ(read_file(target), a);
  EXPECT_EQ(read_file(game_ / "a.bin.launcher_backup"), altered);
}

TEST_F(OverlaySyncTest, AFolderAnotherLauncherWorksOnIsLeftAloneAndAPlayHoldsItsOwn) {
  const std::string a = content(3000, 'a');
  serve("data/a.bin", a);
  install_client();
  const std::string busy = "С папкой игры «" + game_.string() +
                           "» уже работает другой лаунчер (проверка, обновление или установка файлов). Дождитесь, "
                           "пока он закончит, и повторите.";
  EXPECT_EQ(folder_in_use_text(game_), busy);
  {
    auto held = lock_game_folder(game_);
    ASSERT_TRUE(held && *held);
    const auto before = listing(game_);
    EXPECT_EQ(play_text(), failed(busy));
    RecordingProgress verifying;
    EXPECT_EQ(debug_string(verify(verifying)), failed(busy));
    EXPECT_EQ(listing(game_), before);
    // At once: not even the manifest was asked for.
    EXPECT_EQ(requests(), json::object());
    EXPECT_TRUE(logged("WARN", "game folder " + game_.string() + " is in use by another launcher")) << log_text();
    EXPECT_TRUE(logged("ERROR", "task failed: " + busy)) << log_text();
  }

  // A Play holds the folder from its start to its end.
  int looks = 0, refused = 0;
  RecordingProgress progress;
  progress.on_status = [&](const std::string&) {
    ++looks;
    auto other = lock_game_folder(game_);
    refused += !other && other.error().text() == busy;
  };
  EXPECT_EQ(debug_string(play(progress)), synced(1, 1, 3000, true));
  EXPECT_EQ(looks, 3);
  EXPECT_EQ(refused, looks);
  EXPECT_TRUE(lock_game_folder(game_)) << "released at the end";
  EXPECT_EQ(read_file(game_ / ".launcher_lock"), "") << "kept, empty";
}

TEST_F(OverlaySyncTest, AFolderThatDoesNotExistIsNotMade) {
  // Nothing to lock and nothing made: the server offers no client here.
  fs::remove_all(game_);
  EXPECT_EQ(play_text(),
            failed("В папке «" + game_.string() + "» нет Drovnika.exe. Выберите папку с клиентом игры в настройках."));
  EXPECT_FALSE(fs::exists(game_));
}

TEST_F(OverlaySyncTest, AnUnfinishedInstallationLeadsBackToTheInstallOffer) {
  serve("a.bin", content(10, 'a'));
  install_client();
  write_file(game_ / ".launcher_download" / (std::string(64, 'f') + ".part"), "partial");
  const auto before = listing(game_);
  write_file(root_ / "baseclient.json", R"({"manifest":"full.json","note":"Клиент"})");
  const std::string offer = debug_string(TaskOutcome(outcome::NeedFullInstall{"full.json", "Клиент"}));
  EXPECT_EQ(play_text(), offer);
  RecordingProgress verifying;
  EXPECT_EQ(debug_string(verify(verifying)), offer);
  EXPECT_EQ(listing(game_), before);
  EXPECT_EQ(file_requests(), std::vector<std::string>{});

  // Without an offer to complete it, the files are checked as usual.
  fs::remove(root_ / "baseclient.json");
  EXPECT_EQ(play_text(), synced(1, 1, 10, true));
}

TEST_F(OverlaySyncTest, TooLittleRoomForTheRepairsStopsBeforeAnyDownload) {
  // A 2 MiB file replaced by another of the same size: its new version and
  // the backup of the old one take 4 MiB until the old one goes.
  constexpr std::uint64_t kMiB = 1'048'576;
  const std::string wanted = content(2 * kMiB, 'n'), old = content(2 * kMiB, 'o');
  serve("data/a.bin", wanted);
  install_client();
  write_file(game_ / "data" / "a.bin", old);
  const auto before = listing(game_);

  std::optional<std::uint64_t> free;
  std::vector<fs::path> asked;
  auto room = [&](RecordingProgress& progress, bool force) {
    VerifyOptions o = options();
    o.sync.free_space = [&](const fs::path& folder) {
      asked.push_back(folder);
      return free;
    };
    return debug_string(run_verify(server_->base_url(), game_, force, force, progress, o));
  };

  free = 4 * kMiB - 1;
  RecordingProgress play_progress, verify_progress;
  EXPECT_EQ(room(play_progress, false), failed("Недостаточно места на диске: нужно 5 МБ, свободно 3 МБ"));
  EXPECT_EQ(room(verify_progress, true), failed("Недостаточно места на диске: нужно 5 МБ, свободно 3 МБ"));
  EXPECT_EQ(asked, (std::vector<fs::path>{game_, game_}));
  EXPECT_EQ(listing(game_), before);
  EXPECT_EQ(file_requests(), std::vector<std::string>{});

  // Exactly enough; or unknown.
  free = 4 * kMiB;
  RecordingProgress enough;
  EXPECT_EQ(room(enough, false), synced(1, 1, 2 * kMiB, true));
  EXPECT_EQ(read_file(game_ / "data" / "a.bin.launcher_backup"), old);

  // The backup is there now: a second repair needs room for the new file
  // alone. An unknown free space is no reason to stop.
  write_file(game_ / "data" / "a.bin", old);
  free = 2 * kMiB;
  RecordingProgress again;
  EXPECT_EQ(room(again, false), synced(1, 1, 2 * kMiB, true));
  write_file(game_ / "data" / "a.bin", old);
  free.reset();
  RecordingProgress unknown;
  EXPECT_EQ(room(unknown, false), synced(1, 1, 2 * kMiB, true));
}

TEST(RepairSpace, TheMostRoomTheRepairsTakeAtAnyMoment) {
  fixtures::TempDir dir;
  const fs::path f = dir / "f", g = dir / "g";
  const auto file = [](std::uint64_t size) { return api::ManifestFile{"x", size, std::string(64, 'a'), "x"}; };
  const api::ManifestFile ten = file(10), five = file(5), hundred = file(100);
  struct Case {
    const char* what;
    std::vector<Repair> repairs;
    std::map<fs::path, std::string> present;
    std::uint64_t need;
  };
  const Case cases[] = {
      {"nothing", {}, {}, 0},
      {"a missing file", {{&ten, f, 0}}, {}, 10},
      {"a replaced file and its backup", {{&ten, f, 10}}, {{f, std::string(10, 'o')}}, 20},
      {"a file of another size and its backup", {{&ten, f, 7}}, {{f, std::string(7, 'o')}}, 17},
      {"a replaced file whose backup exists",
       {{&ten, f, 10}},
       {{f, std::string(10, 'o')}, {dir / "f.launcher_backup", "b"}},
       10},
      {"a partial download continued", {{&ten, f, 0}}, {{dir / "f.launcher_tmp", "1234"}}, 6},
      {"a partial download too long", {{&ten, f, 0}}, {{dir / "f.launcher_tmp", std::string(15, 'x')}}, 0},
      // One after another: the old versions give their room back.
      {"a large file replaced by a small one, then a new file",
       {{&ten, f, 100}, {&five, g, 0}},
       {{f, std::string(100, 'o')}, {dir / "f.launcher_backup", "b"}},
       10},
      {"a new file, then a large one replaced", {{&five, g, 0}, {&hundred, f, 10}}, {{f, std::string(10, 'o')}}, 115},
  };
  for (const Case& c : cases) {
    for (const auto& entry : fs::directory_iterator(dir.path())) fs::remove(entry.path());
    for (const auto& [path, bytes] : c.present) write_file(path, bytes);
    EXPECT_EQ(repair_space_needed(c.repairs), c.need) << c.what;
  }
}

TEST(RepairSpace, FilesInFlightAtOnceAllHoldTheirOldVersions) {
  fixtures::TempDir dir;
  const fs::path f = dir / "f", g = dir / "g", h = dir / "h";
  const api::ManifestFile ten{"x", 10, std::string(64, 'a'), "x"}, five{"x", 5, std::string(64, 'a'), "x"};
  write_file(f, std::string(10, 'o'));
  write_file(g, std::string(10, 'o'));
  // Two replaced files, each with its backup: one after another the first
  // gives its room back before the second takes any; at once they do not.
  const std::vector<Repair> two = {{&ten, f, 10}, {&ten, g, 10}};
  EXPECT_EQ(repair_space_needed(two, 1), 30u);
  EXPECT_EQ(repair_space_needed(two, 2), 40u);
  EXPECT_EQ(repair_space_needed(two, 16), 40u) << "no more threads than files";
  // Three, two at a time: the two costliest in flight, the third done.
  write_file(h, std::string(10, 'o'));
  EXPECT_EQ(repair_space_needed({{&ten, f, 10}, {&ten, g, 10}, {&ten, h, 10}}, 2), 50u);
  // A large file replaced by a smaller one (its backup made before) beside
  // a new file: only the new bytes of both.
  write_file(f, std::string(100, 'o'));
  write_file(dir / "f.launcher_backup", "b");
  EXPECT_EQ(repair_space_needed({{&ten, f, 100}, {&five, dir / "new", 0}}, 2), 15u);
}

// ---- Patches ------------------------------------------------------------------

// `base` with a few runs of bytes from another seed.
std::string edited(std::string base, char seed) {
  for (std::size_t at : {base.size() / 5, base.size() / 2, base.size() - 700}) base.replace(at, 500, content(500, seed));
  return base;
}

class PatchedSyncTest : public OverlaySyncTest {
 protected:
  // The manifest entry of `v2` at "data/a.bin", with one patch served at
  // "files/patches/{name}" holding `patch_bytes` and announced with
  // `announced` (by default their own size and digest) from `from`.
  json patched_entry(const std::string& v2, const std::string& from, const std::string& patch_bytes,
                     const std::string& name = "a.zst", std::optional<std::string> announced = std::nullopt) {
    serve("patches/" + name, patch_bytes);
    json e = entry("data/a.bin", v2);
    e["patches"] = json::array({{{"from", sha256_of(from)},
                                 {"url", "files/patches/" + name},
                                 {"size", patch_bytes.size()},
                                 {"sha256", announced.value_or(sha256_of(patch_bytes))}}});
    return e;
  }
  std::string make_patch(const std::string& from, const std::string& to) { return patch::make(from, to, 3).value(); }
  // The working files left in the game folder.
  std::vector<std::string> working_files() {
    std::vector<std::string> out;
    for (const auto& [path, bytes] : listing(game_))
      if (path.ends_with(".launcher_tmp") || path.ends_with(".launcher_patch")) out.push_back(path);
    return out;
  }

  const std::string v1_ = content(300'000, 'a');
  const std::string v2_ = edited(v1_, 'q');
};

TEST_F(PatchedSyncTest, APatchFromTheFilesVersionIsAllThatIsDownloaded) {
  install_client();
  write_file(game_ / "data/a.bin", v1_);
  // Another size: the file is hashed for its patch all the same.
  const std::string b1 = content(50'000, 'b'), b2 = edited(b1, 'r') + content(9000, 's');
  write_file(game_ / "data/b.bin", b1);
  serve("data/a.bin", v2_);
  serve("data/b.bin", b2);
  const std::string pa = make_patch(v1_, v2_), pb = make_patch(b1, b2);
  json b_entry = entry("data/b.bin", b2);
  b_entry["patches"] = json::array({{{"from", sha256_of(content(10, 'x'))}, {"url", "files/none"}, {"size", 10},
                                      {"sha256", sha256_of("x")}},
                                     {{"from", sha256_of(b1)}, {"url", "files/patches/b.zst"}, {"size", pb.size()},
                                      {"sha256", sha256_of(pb)}}});
  serve("patches/b.zst", pb);
  serve_manifest(json::array({patched_entry(v2_, v1_, pa), b_entry}));

  RecordingProgress progress;
  EXPECT_EQ(debug_string(play(progress)), synced(2, 2, v2_.size() + b2.size(), true));
  EXPECT_EQ(read_file(game_ / "data/a.bin"), v2_);
  EXPECT_EQ(read_file(game_ / "data/b.bin"), b2);
  EXPECT_EQ(read_file(game_ / "data/a.bin.launcher_backup"), v1_);
  EXPECT_EQ(read_file(game_ / "data/b.bin.launcher_backup"), b1);
  auto requested = file_requests();
  std::sort(requested.begin(), requested.end());
  EXPECT_EQ(requested, (std::vector<std::string>{"/files/patches/a.zst", "/files/patches/b.zst"}));
  EXPECT_EQ(progress.begins(), (std::vector<std::uint64_t>{v2_.size() + b2.size(), pa.size() + pb.size()}));
  EXPECT_EQ(progress.done(), pa.size() + pb.size()) << "the repair counts what it downloads";
  EXPECT_EQ(progress.extended(), 0u);
  EXPECT_EQ(working_files(), std::vector<std::string>{});
  EXPECT_TRUE(logged("INFO", "updated data/a.bin (" + std::to_string(v2_.size()) + " bytes)")) << log_text();
  EXPECT_EQ(log_text().find("patch for"), std::string::npos);

  // In the cache now: the next Play downloads nothing.
  clear_requests();
  EXPECT_EQ(play_text(), synced(2, 0, 0, true));
  EXPECT_EQ(file_requests(), std::vector<std::string>{});
}

// Whatever goes wrong with a patch, the same repair downloads the whole
// file: a patch can only save bytes.
TEST_F(PatchedSyncTest, EachFailureOfAPatchFallsBackToTheWholeFile) {
  install_client();
  serve("data/a.bin", v2_);
  const std::string good = make_patch(v1_, v2_);
  std::string flipped = good;
  flipped[flipped.size() / 2] ^= 0x10;
  struct Case {
    std::string what;
    json entry;
    bool change_reference = false;
  };
  const std::vector<Case> cases = {
      {"a patch of other bytes than announced", patched_entry(v2_, v1_, good, "digest.zst", sha256_of("other"))},
      {"a damaged patch", patched_entry(v2_, v1_, flipped, "flipped.zst")},
      {"a patch that gives another file", patched_entry(v2_, v1_, make_patch(v1_, edited(v1_, 'w')), "other.zst")},
      {"a patch the server does not have", [&] {
         json e = patched_entry(v2_, v1_, good, "missing.zst");
         e["patches"][0]["url"] = "files/patches/gone.zst";
         return e;
       }()},
      {"a reference that changed meanwhile", patched_entry(v2_, v1_, good, "good.zst"), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    write_file(game_ / "data/a.bin", v1_);
    fs::remove(game_ / "data/a.bin.launcher_backup");
    serve_manifest(json::array({c.entry}));
    clear_requests();
    RecordingProgress progress;
    if (c.change_reference) {
      // After the check, before the repair reads it.
      progress.on_status = [&](const std::string& text) {
        if (text.starts_with("Загрузка")) write_file(game_ / "data/a.bin", edited(v1_, 'z'));
      };
    }
    EXPECT_EQ(debug_string(play(progress)), synced(1, 1, v2_.size(), true));
    EXPECT_EQ(read_file(game_ / "data/a.bin"), v2_);
    const std::string patch_path = "/" + c.entry["patches"][0]["url"].get<std::string>();
    auto requested = file_requests();
    std::sort(requested.begin(), requested.end());
    EXPECT_EQ(requested, (std::vector<std::string>{"/files/data/a.bin", patch_path}));
    EXPECT_TRUE(log_text().find(" [WARN] patch for data/a.bin failed (") != std::string::npos) << log_text();
    EXPECT_TRUE(log_text().find("), downloading the whole file\n") != std::string::npos);
    const std::uint64_t patch_size = c.entry["patches"][0]["size"];
    EXPECT_EQ(progress.begins().back(), patch_size);
    EXPECT_EQ(progress.extended(), v2_.size() - patch_size);
    EXPECT_EQ(progress.done(), v2_.size());
    EXPECT_EQ(working_files(), std::vector<std::string>{});
    EXPECT_TRUE(waits_.empty()) << "no retry: the same attempt took the whole file";
  }
}

// A patch whose transfer breaks is resumed once like any download.
TEST_F(PatchedSyncTest, ABrokenTransferOfAPatchIsTriedAgain) {
  install_client();
  write_file(game_ / "data/a.bin", v1_);
  serve("data/a.bin", v2_);
  serve_manifest(json::array({patched_entry(v2_, v1_, make_patch(v1_, v2_))}));
  add_fault({{"path", "/files/patches/a.zst"}, {"kind", "status"}, {"status", 503}, {"count", 1}});
  EXPECT_EQ(play_text(), synced(1, 1, v2_.size(), true));
  EXPECT_EQ(read_file(game_ / "data/a.bin"), v2_);
  EXPECT_EQ(file_requests(), std::vector<std::string>{"/files/patches/a.zst"});
  EXPECT_EQ(waits_, std::vector<std::chrono::milliseconds>{1000ms});
  EXPECT_TRUE(logged("WARN", "download data/a.bin failed (Сервер вернул ошибку HTTP 503), retry 1")) << log_text();
}

// The patch entries are checked with the rest of the manifest: one bad
// entry, and nothing is touched.
TEST_F(PatchedSyncTest, HostilePatchEntriesStopTheCheckBeforeAnything) {
  install_client();
  write_file(game_ / "data/a.bin", v1_);
  const std::string good = make_patch(v1_, v2_);
  const auto before = listing(game_);
  json bad_from = patched_entry(v2_, v1_, good);
  bad_from["patches"][0]["from"] = "../../etc/passwd";
  json bad_digest = patched_entry(v2_, v1_, good);
  bad_digest["patches"][0]["sha256"] = "zz";
  json bad_link = patched_entry(v2_, v1_, good);
  bad_link["patches"][0]["url"] = "file:///etc/passwd";
  json no_size = patched_entry(v2_, v1_, good);
  no_size["patches"][0].erase("size");
  const std::string refused_digest = failed("Некорректный ответ сервера: некорректная контрольная сумма патча для data/a.bin");
  struct Case {
    const char* what;
    json files;
    std::string outcome;  // empty: any failure
  };
  const Case cases[] = {
      {"a patch's working name as a path", json::array({entry("data/a.bin.launcher_patch", v2_)}),
       failed("Недопустимый путь к файлу от сервера: «data/a.bin.launcher_patch (служебное имя лаунчера)»")},
      {"a path for a start", json::array({bad_from}), refused_digest},
      {"a bad digest", json::array({bad_digest}), refused_digest},
      {"a link to a local file", json::array({bad_link}), ""},
      {"a patch without its size", json::array({no_size}), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    serve_manifest(c.files);
    clear_requests();
    const std::string outcome = play_text();
    if (!c.outcome.empty()) EXPECT_EQ(outcome, c.outcome);
    EXPECT_TRUE(outcome.starts_with("Failed")) << outcome;
    EXPECT_EQ(listing(game_), before);
    EXPECT_EQ(file_requests(), std::vector<std::string>{});
  }
}

}  // namespace
}  // namespace velmora::overlay
