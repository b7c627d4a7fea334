// The self-update against the real dev server, which announces a release in
// its status and serves the new executable: the swap, a wrong digest, a
// failing move, a cancelled download resumed later, and the failures that
// come before any download. A fake "executable" in a temporary folder stands
// in for the launcher's own file.
#include "selfupdate/selfupdate.h"

#include <gtest/gtest.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "api/requests.h"
#include "api/server_fixture.h"
#include "config/config.h"
#include "download/download.h"
#include "hashing/hashing.h"
#include "logging/logging.h"
#include "support/control_client.h"
#include "support/devserver.h"
#include "support/fixtures.h"

namespace velmora::selfupdate {
namespace {

using api::test::patient_options;
using api::test::file_content;
using fixtures::read_file;
using fixtures::TempDir;
using fixtures::write_file;
using json = nlohmann::json;

const std::string kOldBytes = "the launcher that runs now";
// Several 128 KiB chunks, so a cancellation can fall between two of them.
const std::string kNewBytes = file_content(700'000, 'n');
constexpr const char* kReleasePath = "/launcher/velmora-launcher-2";

class TestProgress final : public ProgressSink {
 public:
  void set_status(std::string text) override { label = std::move(text); }
  void begin(std::uint64_t t) override {
    done = 0;
    total = t;
  }
  void add(std::uint64_t n) override {
    done += n;
    if (cancel_after && done >= *cancel_after) cancelled = true;
  }
  void sub(std::uint64_t n) override { done -= std::min(n, done); }
  bool is_cancelled() const override { return cancelled; }

  std::string label;
  std::uint64_t done = 0;
  std::uint64_t total = 12345;  // begin() must reset it
  std::optional<std::uint64_t> cancel_after;
  bool cancelled = false;
};

bool present(const fs::path& p) { return platform::metadata(p).has_value(); }

class SelfUpdateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    write_file(root_ / "status.json", R"({"project":"VELMORA","launcher":null})");
    write_file(root_ / "launcher.json",
               R"({"latest":" 2.0.0 ","file":"velmora-launcher-2","required":true})");
    write_file(root_ / "launcher" / "velmora-launcher-2", kNewBytes);
    write_file(exe_, kOldBytes);
    ASSERT_TRUE(logging::install_file_logger(log_));
    auto started = testsupport::DevServer::start(testsupport::devserver_binary(), {"--root", root_.path().string()});
    ASSERT_TRUE(started) << started.error();
    server_.emplace(std::move(*started));
    control_ = std::make_unique<testsupport::ControlClient>(server_->base_url());

    auto status = api::fetch_status(server_->base_url(), patient_options());
    ASSERT_TRUE(status) << status.error().text();
    ASSERT_TRUE(status->launcher.has_value());
    release_ = *status->launcher;
  }

  TaskOutcome update(const platform::SysResult<fs::path>& exe) {
    UpdateOptions options;
    options.client = patient_options();
    options.move = [this](const fs::path& from, const fs::path& to) { return move(from, to); };
    return update_executable(release_, server_->base_url(), exe, progress_, options);
  }
  TaskOutcome update() { return update(exe_); }

  // The swap's moves: recorded with whether their target existed, and
  // failing on purpose for the one source named in fail_from_.
  std::error_code move(const fs::path& from, const fs::path& to) {
    moves_.push_back(from.filename().string() + " -> " + to.filename().string() + (present(to) ? " (exists)" : ""));
    if (fail_from_ && from == *fail_from_) return std::make_error_code(std::errc::io_error);
    return platform::move_replace(from, to);
  }

  json requests() {
    auto reply = control_->get("/__requests");
    EXPECT_TRUE(reply);
    return reply ? json::parse(reply->body) : json();
  }

  // The debug form of a failure with `text`.
  static std::string failed(const std::string& text) { return debug_string(TaskOutcome(outcome::Failed{text})); }

  std::string io_text(const fs::path& path) {
    return "Ошибка доступа к файлу «" + path.string() + "»: " +
           platform::describe_error(std::make_error_code(std::errc::io_error));
  }

  TempDir root_, app_, logs_;
  const fs::path exe_ = app_ / "velmora-launcher";
  const fs::path update_ = with_suffix(exe_, ".update");
  const fs::path tmp_ = with_suffix(update_, download::kTmpSuffix);
  const fs::path old_ = with_suffix(exe_, ".old");
  const fs::path log_ = logs_ / "launcher.log";
  std::optional<testsupport::DevServer> server_;
  std::unique_ptr<testsupport::ControlClient> control_;
  api::LauncherInfo release_;
  TestProgress progress_;
  std::vector<std::string> moves_;
  std::optional<fs::path> fail_from_;
};

TEST_F(SelfUpdateTest, StatusAnnouncesTheReleaseWithLinkAndDigest) {
  EXPECT_EQ(release_.latest, " 2.0.0 ");
  EXPECT_EQ(release_.url, server_->base_url() + std::string(kReleasePath).substr(1));
  auto digest = file_sha256(root_ / "launcher" / "velmora-launcher-2");
  ASSERT_TRUE(digest);
  EXPECT_EQ(release_.sha256, digest->hex);
  EXPECT_TRUE(release_.required);
}

TEST_F(SelfUpdateTest, SwapsInTheVerifiedReleaseAndKeepsTheOldFile) {
  write_file(old_, "left by an earlier update");
#ifndef _WIN32
  // Execute rights, which the new launcher must get as well (Windows has
  // none to hand on).
  const auto rights = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec;
  fs::permissions(exe_, rights);
#endif

  EXPECT_EQ(debug_string(update()), R"(UpdateStaged { version: " 2.0.0 " })");

  EXPECT_EQ(read_file(exe_), kNewBytes);
#ifndef _WIN32
  EXPECT_EQ(fs::status(exe_).permissions(), rights) << "the new launcher starts like the old one";
#endif
  EXPECT_EQ(read_file(old_), kOldBytes);
  EXPECT_FALSE(present(update_));
  EXPECT_FALSE(present(tmp_));
  // The stale ".old" was gone before the running file was moved there.
  EXPECT_EQ(moves_, (std::vector<std::string>{"velmora-launcher -> velmora-launcher.old",
                                              "velmora-launcher.update -> velmora-launcher"}));
  EXPECT_EQ(progress_.label, "Загрузка лаунчера  2.0.0 …");
  EXPECT_EQ(progress_.total, 0u);
  EXPECT_EQ(requests()["paths"][kReleasePath], json({{"count", 1}, {"ranges", json::array()}}));
  EXPECT_NE(read_file(log_).find("[INFO] launcher updated in place: " + exe_.string() + "\n"), std::string::npos)
      << read_file(log_);
}

TEST_F(SelfUpdateTest, WrongDigestLeavesTheLauncherUntouched) {
  release_.sha256 = std::string(64, '0');

  EXPECT_EQ(debug_string(update()), failed("Файл «" + update_.string() +
                                           "» повреждён или изменён: размер или контрольная сумма не совпадают"));

  EXPECT_EQ(read_file(exe_), kOldBytes);
  EXPECT_FALSE(present(update_));
  EXPECT_FALSE(present(tmp_));
  EXPECT_FALSE(present(old_));
  EXPECT_TRUE(moves_.empty());
  EXPECT_NE(read_file(log_).find("[ERROR] task failed: Файл «" + update_.string()), std::string::npos);
}

// A failing move never leaves the player without a launcher at {exe}.
TEST_F(SelfUpdateTest, FailedMoveKeepsTheOldLauncherInPlace) {
  struct Case {
    const char* name;
    fs::path fails;  // the source whose move fails
    std::vector<std::string> moves;
  };
  const std::vector<Case> cases = {
      {"moving the running file aside", exe_, {"velmora-launcher -> velmora-launcher.old"}},
      {"moving the new file in",
       update_,
       {"velmora-launcher -> velmora-launcher.old", "velmora-launcher.update -> velmora-launcher",
        "velmora-launcher.old -> velmora-launcher"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(exe_, kOldBytes);
    moves_.clear();
    fail_from_ = c.fails;

    EXPECT_EQ(debug_string(update()), failed(io_text(exe_)));

    EXPECT_EQ(read_file(exe_), kOldBytes);
    EXPECT_FALSE(present(old_));
    EXPECT_EQ(read_file(update_), kNewBytes) << "the verified download stays for the next attempt";
    EXPECT_EQ(moves_, c.moves);
    ASSERT_TRUE(fs::remove(update_));
  }
}

TEST_F(SelfUpdateTest, OldFileThatCannotBeDeletedStopsBeforeTheSwap) {
  write_file(old_ / "inside", "a folder is not deleted as a file");

  const TaskOutcome result = update();

  const auto* failure = std::get_if<outcome::Failed>(&result);
  ASSERT_TRUE(failure) << debug_string(result);
  EXPECT_TRUE(failure->error.starts_with("Ошибка доступа к файлу «" + old_.string() + "»: ")) << failure->error;
  EXPECT_EQ(read_file(exe_), kOldBytes);
  EXPECT_TRUE(moves_.empty());
}

TEST_F(SelfUpdateTest, CancelledDownloadResumesWithARangeRequest) {
  progress_.cancel_after = 200'000;
  EXPECT_EQ(debug_string(update()), "Cancelled");
  EXPECT_EQ(read_file(exe_), kOldBytes);
  EXPECT_FALSE(present(update_));
  const auto partial = platform::metadata(tmp_);
  ASSERT_TRUE(partial);
  ASSERT_GT(partial->size, 0u);
  ASSERT_LT(partial->size, kNewBytes.size());

  progress_ = TestProgress{};
  EXPECT_EQ(debug_string(update()), R"(UpdateStaged { version: " 2.0.0 " })");
  EXPECT_EQ(read_file(exe_), kNewBytes);
  EXPECT_EQ(requests()["paths"][kReleasePath]["ranges"],
            json::array({"bytes=" + std::to_string(partial->size) + "-"}));
}

// The status names no size for the release: the client's limit bounds the
// download, and a release beyond it leaves nothing behind to resume.
TEST_F(SelfUpdateTest, AReleaseBeyondTheSizeLimitIsRefusedAndLeavesNothing) {
  UpdateOptions options;
  options.client = patient_options();
  options.client.max_unsized_download = kNewBytes.size() - 1;
  EXPECT_EQ(debug_string(update_executable(release_, server_->base_url(), exe_, progress_, options)),
            failed("Некорректный ответ сервера: сервер прислал файл больше " +
                   std::to_string(kNewBytes.size() - 1) + " байт"));
  EXPECT_EQ(read_file(exe_), kOldBytes);
  EXPECT_FALSE(present(tmp_));
  EXPECT_FALSE(present(update_));
}

TEST_F(SelfUpdateTest, FailuresBeforeTheDownloadTouchNothing) {
  const std::error_code unknown = std::make_error_code(std::errc::no_such_file_or_directory);
  struct Case {
    const char* name;
    std::string api_base;
    std::string link;
    bool exe_known;
    std::string error;
  };
  const std::string base = server_->base_url();
  const std::vector<Case> cases = {
      {"server address", "ftp://127.0.0.1/", release_.url, false, "Адрес должен начинаться с http:// или https://"},
      {"own path", base, release_.url, false,
       "Не удалось определить путь лаунчера: " + platform::describe_error(unknown)},
      {"link", base, " file:///etc/passwd ", true,
       "Некорректный ответ сервера: недопустимая ссылка «file:///etc/passwd»"},
  };
  ASSERT_TRUE(control_->remove("/__requests"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    release_.url = c.link;
    UpdateOptions options;
    options.client = patient_options();
    const auto exe = c.exe_known ? platform::SysResult<fs::path>(exe_) : std::unexpected(unknown);

    EXPECT_EQ(debug_string(update_executable(release_, c.api_base, exe, progress_, options)),
              debug_string(outcome::Failed{c.error}));
  }
  EXPECT_EQ(requests()["total"], 0);
  EXPECT_EQ(std::distance(fs::directory_iterator(app_.path()), fs::directory_iterator()), 1);
  EXPECT_EQ(read_file(exe_), kOldBytes);
}

}  // namespace
}  // namespace velmora::selfupdate
