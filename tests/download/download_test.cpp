// The downloader against the real dev server: fresh downloads, resumption
// after stalls and drops, servers that ignore or botch ranges, verification
// failures, backups and installation errors. The server's request log shows
// which requests went out and with which Range header.
#include "download/download.h"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <signal.h>
#include <sys/resource.h>
#endif

#include <algorithm>
#include <atomic>
#include <memory>
#include <thread>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "api/server_fixture.h"
#include "support/control_client.h"
#include "config/config.h"
#include "hashing/hashing.h"
#include "logging/logging.h"
#include "platform/platform.h"
#include "support/fixtures.h"
#include "support/process.h"

namespace velmora::download {
namespace {

using api::test::ApiServer;
using api::test::SharedServerTest;
using api::test::file_content;
using api::test::patient_options;
using api::test::timing_out_options;
using fixtures::read_file;
using fixtures::TempDir;
using fixtures::write_file;
using json = nlohmann::json;
using Kind = LauncherError::Kind;

// A progress counter that can ask for cancellation once a number of bytes
// was added.
class TestProgress final : public ProgressSink {
 public:
  void set_status(std::string) override {}
  void begin(std::uint64_t) override {}
  void add(std::uint64_t n) override {
    done += n;
    if (cancel_after && (added_since_arm += n) >= *cancel_after) cancelled = true;
  }
  void sub(std::uint64_t n) override { done -= std::min(n, done); }
  bool is_cancelled() const override { return cancelled; }

  std::uint64_t done = 0;
  std::optional<std::uint64_t> cancel_after;
  std::uint64_t added_since_arm = 0;
  std::atomic<bool> cancelled{false};  // also set from another thread
};

// A figure already on the counter before a download starts, so that "taken
// back to where it was" cannot pass by clamping at zero.
constexpr std::uint64_t kBase = 50'000;

std::string sha256_of(const std::string& content) {
  TempDir dir;
  write_file(dir / "f", content);
  auto digest = file_sha256(dir / "f");
  EXPECT_TRUE(digest);
  return digest ? digest->hex : std::string();
}

bool present(const fs::path& p) { return platform::metadata(p).has_value(); }

class DownloadTest : public SharedServerTest {
 protected:

  void SetUp() override {
    SharedServerTest::SetUp();
    if (HasFatalFailure()) return;
    control_ = std::make_unique<testsupport::ControlClient>(server_->base());
    ASSERT_TRUE(control_->remove("/__faults"));
    ASSERT_TRUE(control_->remove("/__requests"));
    auto created = api::ApiClient::create(server_->base(), patient_options());
    ASSERT_TRUE(created) << created.error().text();
    client_.emplace(std::move(*created));
    auto timing_out = api::ApiClient::create(server_->base(), timing_out_options());
    ASSERT_TRUE(timing_out) << timing_out.error().text();
    timing_out_.emplace(std::move(*timing_out));
  }

  // Puts `content` on the server as /files/<name>; returns its address.
  std::string serve(const std::string& name, const std::string& content) {
    write_file(server_->root() / "overlay" / name, content);
    return server_->base() + "files/" + name;
  }

  void fault(json f) {
    auto reply = control_->post("/__faults", f.dump());
    ASSERT_TRUE(reply);
    ASSERT_EQ(reply->status, 200) << reply->body;
  }

  // The request log: {"total": n, "paths": {path: {"count", "ranges"}}}.
  json requests() {
    auto reply = control_->get("/__requests");
    EXPECT_TRUE(reply);
    return reply ? json::parse(reply->body) : json();
  }
  json ranges_of(const std::string& name) { return requests()["paths"]["/files/" + name]["ranges"]; }
  std::uint64_t count_of(const std::string& name) {
    json entry = requests()["paths"]["/files/" + name];
    return entry.is_null() ? 0 : entry["count"].get<std::uint64_t>();
  }

  VoidResult download(const std::string& url, const fs::path& target, std::optional<std::uint64_t> size,
                      const std::string& sha, bool backup = true) {
    return download_to(*client_, url, target, size, sha, backup, progress_);
  }
  // The same with the short request time-out, for a server that stops answering.
  VoidResult download_timing_out(const std::string& url, const fs::path& target, std::uint64_t size,
                                 const std::string& sha) {
    return download_to(*timing_out_, url, target, size, sha, true, progress_);
  }

  static fs::path tmp_of(const fs::path& target) { return with_suffix(target, kTmpSuffix); }
  static fs::path backup_of(const fs::path& target) { return with_suffix(target, kBackupSuffix); }

  std::unique_ptr<testsupport::ControlClient> control_;
  std::optional<api::ApiClient> client_;      // for requests that must succeed
  std::optional<api::ApiClient> timing_out_;  // for requests that must time out
  TempDir game_;
  TestProgress progress_;
};


TEST_F(DownloadTest, FreshDownloadIsVerifiedAndInstalledWithoutBackup) {
  const std::string content = file_content(1'048'576 + 12'345, 'd');  // several 128 KiB chunks
  const std::string url = serve("fresh.bin", content);
  const fs::path target = game_ / "data" / "deep" / "fresh.bin";

  auto result = download(url, target, content.size(), " " + sha256_of(content) + "\n");
  ASSERT_TRUE(result) << result.error().text();

  EXPECT_EQ(read_file(target), content);
  EXPECT_FALSE(present(tmp_of(target)));
  EXPECT_FALSE(present(backup_of(target))) << "a new target has nothing to back up";
  EXPECT_EQ(progress_.done, content.size());
  EXPECT_EQ(count_of("fresh.bin"), 1u);
  EXPECT_EQ(ranges_of("fresh.bin"), json::array());
}

// A transfer that breaks off keeps its partial file and gives its bytes back;
// the next call asks only for the rest.
struct InterruptCase {
  const char* name;
  std::optional<json> fault;    // applied to the first request only
  std::size_t first_served;     // bytes the server holds at first
  std::uint64_t kept;           // bytes of the partial file afterwards
  std::string text;
  bool times_out = false;       // the first call waits out the (short) request time-out
};
void PrintTo(const InterruptCase& c, std::ostream* os) { *os << c.name; }

class InterruptedDownload : public DownloadTest, public ::testing::WithParamInterface<InterruptCase> {};

TEST_P(InterruptedDownload, KeepsThePartialFileAndResumes) {
  const InterruptCase& c = GetParam();
  const std::string content = file_content(300'000, 's');
  const std::string name = std::string(c.name) + ".bin";
  const std::string url = serve(name, content.substr(0, c.first_served));
  if (c.fault) {
    json f = *c.fault;
    f["path"] = "/files/" + name;
    f["count"] = 1;
    fault(f);
  }
  const fs::path target = game_ / name;
  progress_.add(kBase);

  auto failed = c.times_out ? download_timing_out(url, target, content.size(), sha256_of(content))
                            : download(url, target, content.size(), sha256_of(content));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind(), Kind::Network);
  EXPECT_EQ(failed.error().text(), c.text);
  EXPECT_EQ(read_file(tmp_of(target)), content.substr(0, c.kept));
  EXPECT_FALSE(present(target));
  EXPECT_EQ(progress_.done, kBase);

  serve(name, content);
  auto resumed = download(url, target, content.size(), sha256_of(content));
  ASSERT_TRUE(resumed) << resumed.error().text();
  EXPECT_EQ(read_file(target), content);
  EXPECT_FALSE(present(tmp_of(target)));
  EXPECT_EQ(progress_.done, kBase + content.size());
  EXPECT_EQ(ranges_of(name), json::array({"bytes=" + std::to_string(c.kept) + "-"}));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, InterruptedDownload,
    ::testing::Values(
        // The body stops flowing: the read waits out the request time-out.
        InterruptCase{"stall", json{{"kind", "stall_after"}, {"bytes", 100'000}}, 300'000, 100'000,
                      "Нет связи с сервером: обрыв загрузки: Operation timed out after 2000 milliseconds without "
                      "receiving data",
                      /*times_out=*/true},
        // The connection drops before Content-Length is reached: the HTTP
        // library reports the missing bytes as a read failure, so this is
        // the read error's text, not the short-body one.
        InterruptCase{"close", json{{"kind", "close_after"}, {"bytes", 100'000}}, 300'000, 100'000,
                      "Нет связи с сервером: обрыв загрузки: transfer closed with 200000 bytes remaining to read"},
        // A complete reply that is shorter than the manifest says.
        InterruptCase{"short", std::nullopt, 120'000, 120'000,
                      "Нет связи с сервером: загрузка прервана (120000 из 300000 байт)"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DownloadTest, ServerIgnoringTheRangeRestartsTheFileFromZero) {
  const std::string content = file_content(200'000, 'i');
  const std::string url = serve("ignore.bin", content);
  fault({{"path", "/files/ignore.bin"}, {"kind", "ignore_range"}});
  const fs::path target = game_ / "ignore.bin";
  write_file(tmp_of(target), std::string(1000, 'X'));  // not a prefix of the content

  auto result = download(url, target, content.size(), sha256_of(content));
  ASSERT_TRUE(result) << result.error().text();
  EXPECT_EQ(read_file(target), content);
  EXPECT_EQ(progress_.done, content.size()) << "the discarded partial bytes are not counted";
  EXPECT_EQ(ranges_of("ignore.bin"), json::array({"bytes=1000-"}));
  EXPECT_EQ(count_of("ignore.bin"), 1u) << "the first reply already made the file right";
}

// The fresh start is made once per call; when it fails too, its error is
// the call's, and what it brought is resumed by the next call.
TEST_F(DownloadTest, AFailedFreshStartKeepsItsErrorAndIsResumedLater) {
  const std::string content = file_content(300'000, 'f');
  const std::string url = serve("refresh.bin", content);
  const std::string path = "/files/refresh.bin";
  fault(json::array({{{"path", path}, {"kind", "wrong_content_range"}, {"count", 1}},
                     {{"path", path}, {"kind", "close_after"}, {"bytes", 100'000}, {"count", 1}}}));
  const fs::path target = game_ / "refresh.bin";
  write_file(tmp_of(target), std::string(1000, 'X'));  // left by an older version
  progress_.add(kBase);

  auto failed = download(url, target, content.size(), sha256_of(content));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().text(),
            "Нет связи с сервером: обрыв загрузки: transfer closed with 200000 bytes remaining to read");
  EXPECT_EQ(read_file(tmp_of(target)), content.substr(0, 100'000));
  EXPECT_FALSE(present(target));
  EXPECT_EQ(progress_.done, kBase);

  auto resumed = download(url, target, content.size(), sha256_of(content));
  ASSERT_TRUE(resumed) << resumed.error().text();
  EXPECT_EQ(read_file(target), content);
  EXPECT_EQ(progress_.done, kBase + content.size());
  EXPECT_EQ(ranges_of("refresh.bin"), json::array({"bytes=1000-", "bytes=100000-"}));
}

TEST(ContentRange, FirstPositionMustContinueThePartialFile) {
  struct Case {
    std::optional<std::string> header;
    bool ok;
  };
  const Case cases[] = {
      {"bytes 100-199/200", true},
      {"bytes 100-199/*", true},
      {" \tbytes 100-199/200\t ", true},
      {"bytes +100-199/200", true},
      {"bytes  100 -199/200", true},
      {"bytes 100", true},  // no hyphen: the whole rest is the number
      {"bytes 99-199/200", false},
      {"bytes 101-199/200", false},
      {"items 100-199/200", false},
      {"Bytes 100-199/200", false},
      {"bytes\t100-199/200", false},
      {"bytes100-199/200", false},
      {"bytes */200", false},
      {"bytes -100-199/200", false},
      {"bytes ++100-199/200", false},
      {"bytes + 100-199/200", false},
      {"bytes 0x64-199/200", false},
      {"bytes 100/200", false},
      {"bytes -199/200", false},
      {"bytes 18446744073709551716-199/200", false},  // 2^64 + 100
      {"bytes 100-199/200\x7f", false},
      {"bytes 100-199/200\r", false},
      {"bytes 100-199/\xc3\xa9", false},
      {std::string("bytes 100-199/200\0", 18), false},
      {"", false},
      {std::nullopt, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(content_range_matches(c.header, 100), c.ok) << (c.header ? "\"" + *c.header + "\"" : "(missing)");
  }
  EXPECT_TRUE(content_range_matches("bytes 18446744073709551615-", 18'446'744'073'709'551'615u));
}

TEST_F(DownloadTest, RangeNotSatisfiableDeletesThePartialFileAndStartsOver) {
  const std::string content = file_content(70'000, 'r');
  const std::string url = serve("416.bin", content);
  fault({{"path", "/files/416.bin"}, {"kind", "status"}, {"status", 416}, {"count", 1}});
  const fs::path target = game_ / "416.bin";
  write_file(tmp_of(target), std::string(1000, 'X'));

  auto result = download(url, target, content.size(), sha256_of(content));
  ASSERT_TRUE(result) << result.error().text();
  EXPECT_EQ(read_file(target), content);
  EXPECT_EQ(progress_.done, content.size());
  EXPECT_EQ(count_of("416.bin"), 2u);
  EXPECT_EQ(ranges_of("416.bin"), json::array({"bytes=1000-"})) << "the second request asks for the whole file";
}

TEST_F(DownloadTest, BodyLongerThanExpectedDeletesTheFile) {
  const std::string content = file_content(3000, 'l');
  const std::string url = serve("long.bin", content);
  const fs::path target = game_ / "long.bin";
  write_file(tmp_of(target), content.substr(0, 1000));  // resumed, so start and written both go back
  progress_.add(kBase);

  auto result = download(url, target, 2000, sha256_of(content.substr(0, 2000)));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind(), Kind::BadResponse);
  EXPECT_EQ(result.error().text(), "Некорректный ответ сервера: сервер прислал файл больше ожидаемого");
  EXPECT_FALSE(present(tmp_of(target)));
  EXPECT_FALSE(present(target));
  EXPECT_EQ(progress_.done, kBase);
  EXPECT_EQ(ranges_of("long.bin"), json::array({"bytes=1000-"}));
}

TEST_F(DownloadTest, RefusedFreshDownloadCreatesNoFile) {
  struct Case {
    const char* name;
    std::optional<json> fault;
    std::string text;
    Kind kind;
  };
  const Case cases[] = {
      {"busy.bin", json{{"kind", "status"}, {"status", 503}, {"body", ""}}, "Сервер вернул ошибку HTTP 503",
       Kind::Http},
      {"missing.bin", std::nullopt, "Ошибка сервера: not_found", Kind::Api},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.fault) {
      json f = *c.fault;
      f["path"] = std::string("/files/") + c.name;
      fault(f);
      serve(c.name, "content");
    }
    const fs::path target = game_ / c.name;
    auto result = download(server_->base() + "files/" + c.name, target, 7, sha256_of("content"));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind(), c.kind);
    EXPECT_EQ(result.error().text(), c.text);
    EXPECT_FALSE(present(tmp_of(target)));
    EXPECT_EQ(progress_.done, 0u);
  }
}

class DownloadLogTest : public DownloadTest {
 protected:
  void SetUp() override {
    DownloadTest::SetUp();
    ASSERT_TRUE(logging::install_file_logger(log_dir_ / "launcher.log"));
  }
  std::string log() const { return read_file(log_dir_ / "launcher.log"); }
  static std::string warning_for(const fs::path& target) {
    return " [WARN] resumed download of " + platform::path_text(target) + " was corrupt, retrying from scratch\n";
  }
  TempDir log_dir_;
};

TEST_F(DownloadLogTest, CompleteTemporaryFileCostsNoRequest) {
  const std::string content = file_content(40'000, 'c');
  const std::string url = serve("complete.bin", content);
  const fs::path target = game_ / "complete.bin";
  write_file(tmp_of(target), content);

  auto result = download(url, target, content.size(), sha256_of(content));
  ASSERT_TRUE(result) << result.error().text();
  EXPECT_EQ(read_file(target), content);
  EXPECT_EQ(progress_.done, content.size());
  EXPECT_EQ(requests()["total"], 0);
  EXPECT_EQ(log(), "");
}

TEST_F(DownloadLogTest, CompleteButCorruptTemporaryFileIsDownloadedAgain) {
  const std::string content = file_content(40'000, 'c');
  const std::string url = serve("stale.bin", content);
  const fs::path target = game_ / "stale.bin";
  std::string stale = content;
  stale[20'000] ^= 1;
  write_file(tmp_of(target), stale);

  auto result = download(url, target, content.size(), sha256_of(content));
  ASSERT_TRUE(result) << result.error().text();
  EXPECT_EQ(read_file(target), content);
  EXPECT_FALSE(present(tmp_of(target)));
  EXPECT_EQ(progress_.done, content.size()) << "the stale file's bytes were taken back";
  EXPECT_EQ(count_of("stale.bin"), 1u);
  EXPECT_EQ(ranges_of("stale.bin"), json::array());
  const std::string text = log();
  EXPECT_TRUE(text.ends_with(warning_for(target))) << text;
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1);
}

// A server whose every answer to a range request starts somewhere else:
// the partial file can never be continued, and kept it would block the file
// for good. It goes, and the file starts over from its first byte.
TEST_F(DownloadLogTest, WrongContentRangeRestartsTheFileFromZero) {
  const std::string content = file_content(5000, 'w');
  const std::string url = serve("wrongcr.bin", content);
  fault({{"path", "/files/wrongcr.bin"}, {"kind", "wrong_content_range"}});
  const fs::path part = game_ / "packs" / "wrongcr.part";
  write_file(part, content.substr(0, 1000));
  progress_.add(kBase);

  auto result = fetch(*client_, url, part, content.size(), progress_);
  ASSERT_TRUE(result) << result.error().text();
  EXPECT_EQ(read_file(part), content);
  EXPECT_EQ(progress_.done, kBase + content.size()) << "the dropped partial bytes are not counted";
  EXPECT_EQ(count_of("wrongcr.bin"), 2u);
  EXPECT_EQ(ranges_of("wrongcr.bin"), json::array({"bytes=1000-"})) << "the second request asks for the whole file";
  const std::string text = log();
  EXPECT_TRUE(text.ends_with(" [WARN] wrong Content-Range when resuming " + url + ", downloading " +
                             platform::path_text(part) + " from scratch\n"))
      << text;
}

TEST_F(DownloadTest, TemporaryFileLargerThanExpectedIsDeletedBeforeTheRequest) {
  const std::string content = file_content(40'000, 'b');
  const std::string url = serve("big.bin", content);
  const fs::path target = game_ / "big.bin";
  write_file(tmp_of(target), content + "tail");

  auto result = download(url, target, content.size(), sha256_of(content));
  ASSERT_TRUE(result) << result.error().text();
  EXPECT_EQ(read_file(target), content);
  EXPECT_EQ(count_of("big.bin"), 1u);
  EXPECT_EQ(ranges_of("big.bin"), json::array());
}

// The server's file does not match the expected digest. A resumed attempt is
// retried once from scratch; a fresh one is not.
TEST_F(DownloadLogTest, FailedVerificationIsCorruptAndLeavesTheTargetAlone) {
  struct Case {
    const char* name;
    bool partial_before;
    std::uint64_t requests;
  };
  for (const Case& c : {Case{"corrupt-resumed.bin", true, 2}, Case{"corrupt-fresh.bin", false, 1}}) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(logging::install_file_logger(log_dir_ / c.name));
    const std::string served = file_content(30'000, 'x');
    const std::string wanted = file_content(30'000, 'y');
    const std::string url = serve(c.name, served);
    const fs::path target = game_ / c.name;
    write_file(target, "old version");
    if (c.partial_before) write_file(tmp_of(target), served.substr(0, 1000));
    progress_.done = kBase;

    auto result = download(url, target, served.size(), sha256_of(wanted));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind(), Kind::Corrupt);
    EXPECT_EQ(result.error().text(), "Файл «" + platform::path_text(target) +
                                         "» повреждён или изменён: размер или контрольная сумма не совпадают");
    EXPECT_FALSE(present(tmp_of(target)));
    EXPECT_FALSE(present(backup_of(target)));
    EXPECT_EQ(read_file(target), "old version");
    EXPECT_EQ(progress_.done, kBase);
    EXPECT_EQ(count_of(c.name), c.requests);
    const std::string text = read_file(log_dir_ / c.name);
    EXPECT_EQ(text.ends_with(warning_for(target)), c.partial_before) << text;
  }
}

TEST_F(DownloadTest, FirstReplacedVersionIsKeptAsBackup) {
  const fs::path target = game_ / "kept.txt";
  write_file(target, "version 1");
  for (const std::string version : {"version 2", "version 3"}) {
    const std::string url = serve("kept.txt", version);
    auto result = download(url, target, version.size(), sha256_of(version));
    ASSERT_TRUE(result) << result.error().text();
    EXPECT_EQ(read_file(target), version);
    EXPECT_EQ(read_file(backup_of(target)), "version 1");
  }

  const fs::path plain = game_ / "plain.txt";
  write_file(plain, "version 1");
  const std::string url = serve("plain.txt", "version 2");
  auto result = download(url, plain, 9, sha256_of("version 2"), /*backup=*/false);
  ASSERT_TRUE(result) << result.error().text();
  EXPECT_EQ(read_file(plain), "version 2");
  EXPECT_FALSE(present(backup_of(plain)));
}

// Tests run as root, where permissions stop nothing; a folder standing at the
// target's path makes both the backup copy and the rename fail.
TEST_F(DownloadTest, TargetThatCannotBeReplacedIsAnIoErrorAndKeepsTheVerifiedFile) {
  const std::string content = file_content(10'000, 't');
  const std::string url = serve("blocked.bin", content);
  for (bool backup : {false, true}) {
    SCOPED_TRACE(backup ? "with backup" : "without backup");
    const fs::path target = game_ / (backup ? "blocked-b" : "blocked");
    write_file(target / "inside.txt", "x");
    progress_.done = kBase;

    auto result = download(url, target, content.size(), sha256_of(content), backup);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind(), Kind::Io);
    const std::string prefix = "Ошибка доступа к файлу «" + platform::path_text(platform::full_path(target)) + "»: ";
    EXPECT_TRUE(result.error().text().starts_with(prefix)) << result.error().text();
    EXPECT_EQ(read_file(tmp_of(target)), content);
    EXPECT_EQ(read_file(target / "inside.txt"), "x");
    EXPECT_FALSE(present(backup_of(target)));
    EXPECT_FALSE(present(backup_tmp_path(target)));
    EXPECT_EQ(progress_.done, kBase);
  }
}

#ifndef _WIN32
// File size limits and SIGXFSZ are POSIX: Windows has neither, so the cases
// built on them run on Linux only.
// A file size limit stands in for a disk that fills up, or with SIGXFSZ at
// its default for a crash, at a known byte of the backup copy: a write
// past the limit fails (EFBIG), or the signal ends the process there.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &old_);
    rlimit limit = old_;
    limit.rlim_cur = bytes;
    ok_ = ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
  }
  ~FileSizeLimit() { ::setrlimit(RLIMIT_FSIZE, &old_); }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;
  bool ok() const { return ok_; }

 private:
  rlimit old_{};
  bool ok_ = false;
};

class SignalIgnored {
 public:
  explicit SignalIgnored(int signal_number) : signal_(signal_number) {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(signal_, &ignore, &old_);
  }
  ~SignalIgnored() { ::sigaction(signal_, &old_, nullptr); }
  SignalIgnored(const SignalIgnored&) = delete;
  SignalIgnored& operator=(const SignalIgnored&) = delete;

 private:
  int signal_;
  struct sigaction old_ {};
};

#endif  // !_WIN32

// An old version several times larger than the limit, and a verified new
// one waiting to replace it.
class InstallFileTest : public ::testing::Test {
 protected:
  static constexpr std::uintmax_t kLimit = 100'000;
  void SetUp() override {
    write_file(target_, old_);
    write_file(tmp_, "new version");
  }
#ifndef _WIN32
  // In a child process: the signal ends it at the limit, without a core.
  void install_and_crash_at_the_limit() {
    rlimit no_core{};
    ::setrlimit(RLIMIT_CORE, &no_core);
    ::signal(SIGXFSZ, SIG_DFL);
    FileSizeLimit limit(kLimit);
    (void)install_file(tmp_, target_, /*make_backup=*/true);
  }
#endif

  // The next replacement keeps the whole first version as the backup and
  // leaves no copy behind.
  void expect_the_next_install_to_keep_the_first_version() {
    ASSERT_TRUE(install_file(tmp_, target_, true));
    EXPECT_EQ(read_file(backup_), old_);
    EXPECT_EQ(read_file(target_), "new version");
    EXPECT_FALSE(present(backup_tmp_path(target_)));
  }

  const std::string old_ = file_content(300'000, 'o');
  TempDir game_;
  const fs::path target_ = game_ / "data" / "big.bin";
  const fs::path tmp_ = with_suffix(target_, kTmpSuffix);
  const fs::path backup_ = with_suffix(target_, kBackupSuffix);
};

#ifndef _WIN32
TEST_F(InstallFileTest, ABackupCopyThatFailsHalfwayIsDeletedAndTheTargetKept) {
  VoidResult result;
  {
    SignalIgnored quiet(SIGXFSZ);
    FileSizeLimit limit(kLimit);
    ASSERT_TRUE(limit.ok());
    result = install_file(tmp_, target_, /*make_backup=*/true);
  }
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind(), Kind::Io);
  // EFBIG: the copy had written up to the limit when it failed.
  EXPECT_EQ(result.error().text(), "Ошибка доступа к файлу «" + platform::path_text(platform::full_path(target_)) +
                                       "»: " +
                                       platform::describe_error(std::make_error_code(std::errc::file_too_large)));
  EXPECT_FALSE(present(backup_tmp_path(target_))) << "the half-written copy is deleted";
  EXPECT_FALSE(present(backup_));
  EXPECT_EQ(read_file(target_), old_);
  EXPECT_EQ(read_file(tmp_), "new version") << "kept for the next attempt";
  expect_the_next_install_to_keep_the_first_version();
}

// A crash in the middle of the backup copy leaves the partial copy under
// its temporary name, never under the backup name; the next replacement
// makes the backup from the whole first version.
TEST_F(InstallFileTest, ACrashDuringTheBackupCopyLeavesNoPartialBackup) {
  GTEST_FLAG_SET(death_test_style, "fast");  // the child works on this test's folder
  EXPECT_EXIT(install_and_crash_at_the_limit(), ::testing::KilledBySignal(SIGXFSZ), "");
  EXPECT_FALSE(present(backup_)) << "a partial copy would count as the backup for good";
  EXPECT_EQ(fs::file_size(backup_tmp_path(target_)), kLimit) << "the crash came in the middle of the copy";
  EXPECT_EQ(read_file(target_), old_);
  expect_the_next_install_to_keep_the_first_version();
}

#endif  // !_WIN32

// Whatever a crash left under the copy's temporary name is never taken for
// the backup.
TEST_F(InstallFileTest, AStaleBackupCopyNeverCountsAsTheBackup) {
  for (const std::string& stale : {std::string(), old_.substr(0, 1000), std::string(400'000, 'J')}) {
    SCOPED_TRACE(stale.size());
    fs::remove(backup_);
    write_file(target_, old_);
    write_file(tmp_, "new version");
    write_file(backup_tmp_path(target_), stale);
    expect_the_next_install_to_keep_the_first_version();
  }
}

TEST_F(DownloadTest, CancellationKeepsThePartialFileForTheNextCall) {
  const std::string content = file_content(1'048'576, 'k');
  const std::string url = serve("cancel.bin", content);
  const fs::path target = game_ / "cancel.bin";
  progress_.add(kBase);
  progress_.cancel_after = 300'000;

  auto result = download(url, target, content.size(), sha256_of(content));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind(), Kind::Cancelled);
  EXPECT_EQ(progress_.done, kBase);
  const std::string partial = read_file(tmp_of(target));
  EXPECT_GE(partial.size(), 300'000u);
  EXPECT_LT(partial.size(), 300'000u + kChunkSize) << "noticed within one chunk";
  EXPECT_EQ(partial, content.substr(0, partial.size()));

  progress_.cancel_after.reset();
  progress_.cancelled = false;
  auto resumed = download(url, target, content.size(), sha256_of(content));
  ASSERT_TRUE(resumed) << resumed.error().text();
  EXPECT_EQ(read_file(target), content);
  EXPECT_EQ(progress_.done, kBase + content.size());
  EXPECT_EQ(ranges_of("cancel.bin"), json::array({"bytes=" + std::to_string(partial.size()) + "-"}));
}

// A server that takes the request and then sends nothing (more) holds the
// download no longer than it takes to press cancel, although the time-out
// is the product's 30 seconds.
TEST_F(DownloadTest, CancelEndsADownloadThatWaitsForTheServer) {
  const std::string content = file_content(300'000, 's');
  struct Case {
    std::string name;
    json fault;
    std::uint64_t kept;  // bytes of the partial file then
  };
  const Case cases[] = {
      {"hung.bin", {{"kind", "never_answer"}}, 0},
      {"stalled.bin", {{"kind", "stall_after"}, {"bytes", 1000}}, 1000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string url = serve(c.name, content);
    json f = c.fault;
    f["path"] = "/files/" + c.name;
    fault(f);
    const fs::path target = game_ / c.name;
    progress_.cancelled = false;
    progress_.done = kBase;
    // Cancels once the server holds the request, and holds back the rest.
    std::jthread canceller([&] {
      fixtures::eventually(
          [&] {
            if (c.kept == 0) return count_of(c.name) > 0;
            auto meta = platform::metadata(tmp_of(target));
            return meta && meta->size >= c.kept;
          },
          std::chrono::seconds(20));
      progress_.cancelled = true;
    });
    auto result = download(url, target, content.size(), sha256_of(content));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind(), Kind::Cancelled) << result.error().text();
    EXPECT_EQ(progress_.done, kBase);
    EXPECT_EQ(platform::metadata(tmp_of(target)).value_or(platform::Metadata{}).size, c.kept)
        << "what came is kept for the next attempt";
  }
}

// The launcher's own executable comes without an announced size: the
// client's limit bounds it, and what went past the limit is deleted.
TEST_F(DownloadTest, ADownloadWithoutExpectedSizeHasALimit) {
  api::ClientOptions limited = patient_options();
  limited.max_unsized_download = 100'000;
  auto client = api::ApiClient::create(server_->base(), limited);
  ASSERT_TRUE(client);

  const std::string big = file_content(100'001, 'l');
  const fs::path too_big = game_ / "big.exe";
  progress_.done = kBase;
  auto refused = download_to(*client, serve("big.exe", big), too_big, std::nullopt, sha256_of(big), false,
                             progress_);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), Kind::BadResponse);
  EXPECT_EQ(refused.error().text(), "Некорректный ответ сервера: сервер прислал файл больше 100000 байт");
  EXPECT_FALSE(present(tmp_of(too_big)));
  EXPECT_FALSE(present(too_big));
  EXPECT_EQ(progress_.done, kBase);

  const std::string fits = file_content(100'000, 'l');
  const fs::path target = game_ / "fits.exe";
  ASSERT_TRUE(download_to(*client, serve("fits.exe", fits), target, std::nullopt, sha256_of(fits), false,
                          progress_));
  EXPECT_EQ(read_file(target), fits);
}

#ifndef _WIN32
// A partial file is kept for resumption, unless nobody knows its size: then
// it might keep the disk full for good, and it goes. /dev/full stands in for
// a full disk: every write to it fails with ENOSPC.
TEST_F(DownloadTest, AFileOfUnknownSizeThatFillsTheDiskIsDeleted) {
  const std::string content = file_content(300'000, 'f');
  const std::string url = serve("full.exe", content);
  auto link_present = [](const fs::path& p) { return fs::is_symlink(fs::symlink_status(p)); };
  for (const bool sized : {false, true}) {
    SCOPED_TRACE(sized ? "with a size" : "without a size");
    const fs::path target = game_ / (sized ? "sized.exe" : "unsized.exe");
    fs::create_symlink("/dev/full", tmp_of(target));
    auto result = download(url, target, sized ? std::optional<std::uint64_t>(content.size()) : std::nullopt,
                           sha256_of(content), false);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind(), Kind::Io);
    EXPECT_NE(result.error().text().find("No space left on device"), std::string::npos) << result.error().text();
    EXPECT_EQ(link_present(tmp_of(target)), sized);
  }
}
#endif

// No address reaches the log or a message with its user name or password.
TEST_F(DownloadLogTest, CredentialsOfAnAddressAreNeverShown) {
  const std::string base = server_->base();
  const std::string with_password = "http://alice:s3cret@" + base.substr(std::string("http://").size());
  auto client = api::ApiClient::create(with_password, patient_options());
  ASSERT_TRUE(client);

  const std::string content = file_content(5000, 'p');
  serve("secret.bin", content);
  fault({{"path", "/files/secret.bin"}, {"kind", "wrong_content_range"}});
  const fs::path part = game_ / "secret.part";
  write_file(part, content.substr(0, 1000));
  ASSERT_TRUE(fetch(*client, with_password + "files/secret.bin", part, content.size(), progress_));
  EXPECT_NE(log().find("wrong Content-Range when resuming " + base + "files/secret.bin, downloading "),
            std::string::npos)
      << log();

  auto unparsable = download("http://alice:s3cret@[::1/x", game_ / "x", 1, sha256_of("x"));
  ASSERT_FALSE(unparsable);
  EXPECT_EQ(unparsable.error().text(), "Некорректный ответ сервера: некорректная ссылка «http://[::1/x»");
  EXPECT_EQ(log().find("s3cret"), std::string::npos) << log();
}

// Self-update style: without an expected size the length is not checked
// (below the client's limit); the digest alone decides.
TEST_F(DownloadTest, WithoutExpectedSizeOnlyTheDigestDecides) {
  const std::string content = file_content(20'000, 'u');
  const std::string url = serve("update.exe", content);

  const fs::path plain = game_ / "plain.exe";
  ASSERT_TRUE(download(url, plain, std::nullopt, sha256_of(content), false));
  EXPECT_EQ(read_file(plain), content);

  // A complete partial file asks for the bytes after its end; the 416 answer
  // makes it start over.
  ASSERT_TRUE(control_->remove("/__requests"));
  const fs::path resumed = game_ / "resumed.exe";
  write_file(tmp_of(resumed), content);
  ASSERT_TRUE(download(url, resumed, std::nullopt, sha256_of(content), false));
  EXPECT_EQ(read_file(resumed), content);
  EXPECT_EQ(ranges_of("update.exe"), json::array({"bytes=20000-"}));
  EXPECT_EQ(count_of("update.exe"), 2u);

  const fs::path wrong = game_ / "wrong.exe";
  progress_.done = kBase;
  auto result = download(url, wrong, std::nullopt, sha256_of(content + "more"), false);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind(), Kind::Corrupt);
  EXPECT_FALSE(present(tmp_of(wrong)));
  EXPECT_EQ(progress_.done, kBase);
}

TEST(IsRetryable, NetworkCorruptAndServerErrors) {
  struct Case {
    LauncherError error;
    bool retry;
  };
  const Case cases[] = {
      {LauncherError::network("x"), true},
      {LauncherError::corrupt("f"), true},
      {LauncherError::http(500), true},
      {LauncherError::http(503), true},
      {LauncherError::http(499), false},
      {LauncherError::http(404), false},
      {err::Api{"rate_limited", "m", 503}, false},
      {LauncherError::bad_response("x"), false},
      {err::Io{"f", std::make_error_code(std::errc::io_error)}, false},
      {err::Locked{"f"}, false},
      {LauncherError::cancelled(), false},
      {LauncherError::bad_path("f"), false},
      {err::DiskSpace{1, 2}, false},
      {LauncherError::other("x"), false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_retryable(c.error), c.retry) << c.error.text();
}

}  // namespace
}  // namespace velmora::download
