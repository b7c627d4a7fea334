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
#include "selfupdate/cleanup.h"
#include "signing/signing.h"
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

// Differs from kNewBytes in text and length, so reading a file tells which launcher it is.
const std::string kOldBytes = "the launcher that runs now";
// Several 128 KiB chunks, so a cancellation can fall between two of them.
const std::string kNewBytes = file_content(700'000, 'n');
// The path as the server's request record lists it. base_url() already ends with a slash, so the
// leading one is dropped where the two are joined.
constexpr const char* kReleasePath = "/launcher/velmora-launcher-2";

// Keeps what the update reports so that tests can read it afterwards, and can cancel the task from
// inside add(), at a chosen byte count instead of after a delay.
class TestProgress final : public ProgressSink {
 public:
  void set_status(std::string text) override { label = std::move(text); }
  // Resets the counters but not `cancelled` or `cancel_after`, so a test that wants to run again
  // after a cancellation needs a new object.
  void begin(std::uint64_t t) override {
    done = 0;
    total = t;
  }
  void add(std::uint64_t n) override {
    done += n;
    // Checked after counting, so the chunk that reaches the limit is still included. With 128 KiB
    // chunks and a limit of 200'000, the first gives 131'072 and goes on, the second gives 262'144
    // and cancels.
    if (cancel_after && done >= *cancel_after) cancelled = true;
  }
  // The counter is unsigned: taking 8 from 5 must give 0 and not wrap round to a huge number.
  void sub(std::uint64_t n) override { done -= std::min(n, done); }
  bool is_cancelled() const override { return cancelled; }

  std::string label;
  std::uint64_t done = 0;
  std::uint64_t total = 12345;  // begin() must reset it
  std::optional<std::uint64_t> cancel_after;
  bool cancelled = false;
};

// An error from metadata() counts as absent too.
bool present(const fs::path& p) { return platform::metadata(p).has_value(); }

// SetUp() starts the server and fetches release_ the way a client does. A test then changes
// release_, method_, fail_from_ or crash_after_, calls update(), and reads the files in app_, the
// steps in moves_ and the server's request record.
class SelfUpdateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The status itself announces no launcher; the release comes from launcher.json beside it, and
    // the fetch below shows that the server puts the two together.
    write_file(root_ / "status.json", R"({"project":"VELMORA","launcher":null})");
    // The spaces around the version are deliberate: the tests expect them unchanged in the outcome
    // and in the messages.
    write_file(root_ / "launcher.json",
               R"({"latest":" 2.0.0 ","file":"velmora-launcher-2","required":true})");
    write_file(root_ / "launcher" / "velmora-launcher-2", kNewBytes);
    write_file(exe_, kOldBytes);
    ASSERT_TRUE(logging::install_file_logger(log_));
    auto started = testsupport::DevServer::start(testsupport::devserver_binary(), {"--root", root_.path().string()});
    ASSERT_TRUE(started) << started.error();
    server_.emplace(std::move(*started));
    // Talks to the same server's control paths, to read or clear its record of requests.
    control_ = std::make_unique<testsupport::ControlClient>(server_->base_url());

    auto status = api::fetch_status(server_->base_url(), patient_options());
    ASSERT_TRUE(status) << status.error().text();
    ASSERT_TRUE(status->launcher.has_value());
    // A copy, so a test can spoil one field while the server goes on announcing the proper
    // release.
    release_ = *status->launcher;
  }

  // Takes a path or an error, as the lookup of the launcher's own path would give. No trusted key
  // is set here; tests that need other options call update_executable() themselves, and then the
  // steps are not recorded in moves_.
  TaskOutcome update(const platform::SysResult<fs::path>& exe) {
    UpdateOptions options;
    options.client = patient_options();
    options.method = method_;
    options.files = files();
    return update_executable(release_, server_->base_url(), exe, progress_, options);
  }
  TaskOutcome update() { return update(exe_); }

  // The swap's file operations, recorded and made to fail or stop on
  // purpose.
  SwapFiles files() {
    // Each entry wraps the real platform call in step(). The lambdas hold `this`, so the result
    // must not outlive the fixture. Keeping leaves the source where it is, while moving takes it
    // away, and that is the difference between the two swap methods.
    return {.move = [this](const fs::path& from,
                           const fs::path& to) { return step("move", from, to, [&] { return platform::move_replace(from, to); }); },
            .keep_old = [this](const fs::path& from,
                               const fs::path& to) { return step("keep", from, to, [&] { return platform::link_or_copy(from, to); }); },
            .remove = [this](const fs::path& path) { return step("remove", path, {}, [&] { return platform::remove_file(path); }); }};
  }

  // One operation of the swap: recorded (with whether its target existed),
  // failing for the one source named in fail_from_, and after crash_after_
  // operations failing without doing anything, as if the process had died
  // there. After each one it looks whether the launcher is in place.
  std::error_code step(const char* operation, const fs::path& from, const fs::path& to,
                       const std::function<std::error_code()>& perform) {
    const std::error_code failure = std::make_error_code(std::errc::io_error);
    // Comes before the recording, so moves_ stops growing at the limit. With crash_after_ at 1 the
    // first operation is done and recorded, and all later ones fail without a trace, attempts to
    // undo the swap included.
    if (crash_after_ && moves_.size() >= *crash_after_) return failure;
    std::string record = std::string(operation) + " " + from.filename().string();
    // Whether the target exists has to be asked before the operation, since afterwards a
    // successful one has put it there. A removal has no target and gets no arrow.
    if (!to.empty()) record += " -> " + to.filename().string() + (present(to) ? " (exists)" : "");
    moves_.push_back(record);
    // Comes after the recording, so the failed step still shows in moves_. It goes by the source,
    // so with update_ chosen, a later move back from ".old" still works.
    if (fail_from_ && from == *fail_from_) return failure;
    const std::error_code ec = perform();
    // Stays true once set, so a gap that closes again before the update ends is noticed as well.
    if (!present(exe_)) exe_missing_seen_ = true;
    return ec;
  }

  json requests() {
    // ASSERT cannot be used in a function that returns a value, so a failed request is noted and
    // null JSON returned, which does not match what the callers expect.
    auto reply = control_->get("/__requests");
    EXPECT_TRUE(reply);
    return reply ? json::parse(reply->body) : json();
  }

  // The debug form of a failure with `text`.
  static std::string failed(const std::string& text) { return debug_string(TaskOutcome(outcome::Failed{text})); }

  // The text for the error that step() makes up, with the named path in it.
  std::string io_text(const fs::path& path) {
    return "Ошибка доступа к файлу «" + path.string() + "»: " +
           platform::describe_error(std::make_error_code(std::errc::io_error));
  }

  // Three separate folders: what the server offers, the launcher's own, and the log. That keeps
  // app_ free of other files, so a test can count its entries. They are declared first because the
  // paths below are initialised from them in this order.
  TempDir root_, app_, logs_;
  const fs::path exe_ = app_ / "velmora-launcher";
  const fs::path update_ = with_suffix(exe_, ".update");
  // Where an unfinished download lies: the launcher's name, ".update" and the downloader's suffix.
  // It becomes update_ once complete.
  const fs::path tmp_ = with_suffix(update_, download::kTmpSuffix);
  const fs::path old_ = with_suffix(exe_, ".old");
  const fs::path log_ = logs_ / "launcher.log";
  // Declared after root_ and therefore destroyed before it, so the server goes before the folder
  // it serves.
  std::optional<testsupport::DevServer> server_;
  std::unique_ptr<testsupport::ControlClient> control_;
  api::LauncherInfo release_;
  TestProgress progress_;
  SwapMethod method_ = SwapMethod::MoveAside;
  std::vector<std::string> moves_;
  std::optional<fs::path> fail_from_;
  std::optional<std::size_t> crash_after_;
  bool exe_missing_seen_ = false;
};

const char* method_name(SwapMethod method) { return method == SwapMethod::Rename ? "Rename" : "MoveAside"; }

TEST_F(SelfUpdateTest, StatusAnnouncesTheReleaseWithLinkAndDigest) {
  // The version arrives as written in launcher.json, spaces included.
  EXPECT_EQ(release_.latest, " 2.0.0 ");
  EXPECT_EQ(release_.url, server_->base_url() + std::string(kReleasePath).substr(1));
  auto digest = file_sha256(root_ / "launcher" / "velmora-launcher-2");
  ASSERT_TRUE(digest);
  // Worked out here from the file on disk, so the announced digest must belong to the file that is
  // served.
  EXPECT_EQ(release_.sha256, digest->hex);
  EXPECT_TRUE(release_.required);
}

// Windows lets a running executable be renamed but not replaced, so it has to be moved aside
// first. Elsewhere a rename onto it is fine, since the running process keeps the old file open.
TEST(SwapMethod, RenamesWhereARunningExecutableCanBeReplaced) {
#ifdef _WIN32
  EXPECT_EQ(native_swap_method(), SwapMethod::MoveAside);
#else
  EXPECT_EQ(native_swap_method(), SwapMethod::Rename);
#endif
}

TEST_F(SelfUpdateTest, SwapsInTheVerifiedReleaseAndKeepsTheOldFile) {
  struct Case {
    SwapMethod method;
    std::vector<std::string> steps;
    bool exe_always_present;
  };
  // Rename first keeps a second copy and then replaces the launcher in one step, so its path is
  // never empty and the target is marked "(exists)". MoveAside empties the path with its first
  // move and fills it with the second, which leaves a short gap.
  const std::vector<Case> cases = {
      {SwapMethod::Rename,
       {"remove velmora-launcher.old", "keep velmora-launcher -> velmora-launcher.old",
        "move velmora-launcher.update -> velmora-launcher (exists)"},
       true},
      {SwapMethod::MoveAside,
       {"remove velmora-launcher.old", "move velmora-launcher -> velmora-launcher.old",
        "move velmora-launcher.update -> velmora-launcher"},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(method_name(c.method));
    method_ = c.method;
    moves_.clear();
    exe_missing_seen_ = false;
    // Clears the count, so that exactly one download is expected for each method and the fetch in
    // SetUp() does not interfere.
    ASSERT_TRUE(control_->remove("/__requests"));
    write_file(exe_, kOldBytes);
    // A leftover makes the removal step appear, and its text differs from kOldBytes, so the check
    // of ".old" below tells a fresh copy from this one.
    write_file(old_, "left by an earlier update");
#ifndef _WIN32
    // Execute rights, which the new launcher must get as well (Windows has
    // none to hand on).
    const auto rights = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec;
    // Mode 0750, from 0700 for the owner and 0040 and 0010 for the group: unusual enough that
    // default rights would hardly match it.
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
    // The stale ".old" goes before the running file gets that name.
    EXPECT_EQ(moves_, c.steps);
    EXPECT_EQ(exe_missing_seen_, !c.exe_always_present);
    EXPECT_EQ(progress_.label, "Загрузка лаунчера  2.0.0 …");
    // The status gives no size for a release, so begin() gets 0 in place of the 12345 set
    // beforehand.
    EXPECT_EQ(progress_.total, 0u);
    EXPECT_EQ(requests()["paths"][kReleasePath], json({{"count", 1}, {"ranges", json::array()}}));
    EXPECT_NE(read_file(log_).find("[INFO] launcher updated in place: " + exe_.string() + "\n"), std::string::npos)
        << read_file(log_);
  }
}

TEST_F(SelfUpdateTest, WrongDigestLeavesTheLauncherUntouched) {
  // Has the length of a digest but is not that of the served bytes, so the mismatch shows once the
  // file has been downloaded.
  release_.sha256 = std::string(64, '0');

  EXPECT_EQ(debug_string(update()), failed("Файл «" + update_.string() +
                                           "» повреждён или изменён: размер или контрольная сумма не совпадают"));

  EXPECT_EQ(read_file(exe_), kOldBytes);
  // Neither the finished nor the partial name may remain, or the next attempt would build on bad
  // bytes.
  EXPECT_FALSE(present(update_));
  EXPECT_FALSE(present(tmp_));
  EXPECT_FALSE(present(old_));
  // The digest is checked before the swap begins, so not one of its steps was tried.
  EXPECT_TRUE(moves_.empty());
  EXPECT_NE(read_file(log_).find("[ERROR] task failed: Файл «" + update_.string()), std::string::npos);
}

// A failing step never leaves the player without a launcher at {exe}.
TEST_F(SelfUpdateTest, FailedStepKeepsTheOldLauncherInPlace) {
  struct Case {
    const char* name;
    SwapMethod method;
    fs::path fails;  // the source whose operation fails
    std::vector<std::string> steps;
  };
  // If the second step fails, each method undoes its first: Rename deletes the extra ".old", as
  // the launcher never left, and MoveAside moves ".old" back. If the first fails there is nothing
  // to undo. No list starts with a removal because there is no ".old" beforehand.
  const std::vector<Case> cases = {
      {"keeping the running file as .old", SwapMethod::Rename, exe_,
       {"keep velmora-launcher -> velmora-launcher.old"}},
      {"renaming the new file onto it",
       SwapMethod::Rename,
       update_,
       {"keep velmora-launcher -> velmora-launcher.old", "move velmora-launcher.update -> velmora-launcher (exists)",
        "remove velmora-launcher.old"}},
      {"moving the running file aside", SwapMethod::MoveAside, exe_,
       {"move velmora-launcher -> velmora-launcher.old"}},
      {"moving the new file in",
       SwapMethod::MoveAside,
       update_,
       {"move velmora-launcher -> velmora-launcher.old", "move velmora-launcher.update -> velmora-launcher",
        "move velmora-launcher.old -> velmora-launcher"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    method_ = c.method;
    write_file(exe_, kOldBytes);
    moves_.clear();
    fail_from_ = c.fails;

    // The message names the launcher's path whichever source failed, the new file included.
    EXPECT_EQ(debug_string(update()), failed(io_text(exe_)));

    EXPECT_EQ(read_file(exe_), kOldBytes);
    EXPECT_FALSE(present(old_));
    EXPECT_EQ(read_file(update_), kNewBytes) << "the verified download stays for the next attempt";
    EXPECT_EQ(moves_, c.steps);
    // Takes away the kept download, so the next case starts from the launcher alone.
    ASSERT_TRUE(fs::remove(update_));
  }
}

// The process ends in the middle of the swap (a crash, a kill, a power cut):
// whatever it left, the next start and the next update find a launcher at
// {exe}, never fail on the leftovers, and never delete the last copy.
TEST_F(SelfUpdateTest, SwapCutShortIsPutRightAtStartUpAndByTheNextUpdate) {
  struct Case {
    const char* name;
    SwapMethod method;
    std::size_t steps_done;  // before the process ended
    bool update_lost;        // ".update" deleted by hand after the crash
    bool exe_left;
    std::string exe_after_start;  // what the next start finds at {exe}
  };
  // In all three the process ends after one step. Rename has then made ".old" and still has the
  // launcher; MoveAside has emptied its path. The next start prefers the verified ".update" and
  // falls back to ".old" if that is gone.
  const std::vector<Case> cases = {
      {"Rename: .old kept, new file not yet renamed", SwapMethod::Rename, 1, false, true, kOldBytes},
      {"MoveAside: between the two moves", SwapMethod::MoveAside, 1, false, false, kNewBytes},
      {"MoveAside: between the two moves, .update lost", SwapMethod::MoveAside, 1, true, false, kOldBytes},
  };
  for (const bool next_is_update : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (next_is_update ? ", then the next update" : ", then the next start"));
      // Clears what the previous case left; removing a file that is not there is no error.
      for (const fs::path& p : {exe_, old_, update_}) fs::remove(p);
      write_file(exe_, kOldBytes);
      method_ = c.method;
      moves_.clear();
      exe_missing_seen_ = false;
      crash_after_ = c.steps_done;

      ASSERT_FALSE(is_success(update()));
      // Refused operations are not recorded, so the count shows that the swap got exactly as far
      // as the case asks.
      ASSERT_EQ(moves_.size(), c.steps_done);
      ASSERT_EQ(present(exe_), c.exe_left);
      ASSERT_EQ(read_file(update_), kNewBytes);
      ASSERT_EQ(read_file(old_), kOldBytes);
      if (c.update_lost) {
        ASSERT_TRUE(fs::remove(update_));
      }
      // Lets the file operations work again, as they would in a new process.
      crash_after_.reset();

      if (next_is_update) {
        // Ends with the new release in all three cases, even where ".update" was lost, because an
        // update can download it again.
        EXPECT_EQ(debug_string(update()), R"(UpdateStaged { version: " 2.0.0 " })");
        EXPECT_EQ(read_file(exe_), kNewBytes);
      } else {
        remove_update_leftovers(exe_);
        // With the launcher still in place, the start keeps it and drops the waiting ".update";
        // the new release is put in just where the path was empty.
        EXPECT_EQ(read_file(exe_), c.exe_after_start);
        EXPECT_FALSE(present(old_));
      }
      EXPECT_FALSE(present(update_));
    }
  }
}

TEST_F(SelfUpdateTest, OldFileThatCannotBeDeletedStopsBeforeTheSwap) {
  // The file inside makes ".old" a folder that is not empty, so the removal really fails and no
  // fault has to be staged.
  write_file(old_ / "inside", "a folder is not deleted as a file");

  const TaskOutcome result = update();

  const auto* failure = std::get_if<outcome::Failed>(&result);
  // Points into `result`, which therefore has to be kept in a variable.
  ASSERT_TRUE(failure) << debug_string(result);
  // Just the beginning is compared, because the rest is the system's own wording and depends on
  // the platform.
  EXPECT_TRUE(failure->error.starts_with("Ошибка доступа к файлу «" + old_.string() + "»: ")) << failure->error;
  EXPECT_EQ(read_file(exe_), kOldBytes);
  EXPECT_EQ(moves_, std::vector<std::string>{"remove velmora-launcher.old"});
}

TEST_F(SelfUpdateTest, CancelledDownloadResumesWithARangeRequest) {
  // Well inside the 700'000 bytes of the release, so the download is stopped partway.
  progress_.cancel_after = 200'000;
  EXPECT_EQ(debug_string(update()), "Cancelled");
  EXPECT_EQ(read_file(exe_), kOldBytes);
  EXPECT_FALSE(present(update_));
  const auto partial = platform::metadata(tmp_);
  ASSERT_TRUE(partial);
  // Both bounds matter: an empty partial file would leave nothing to resume, and a full one would
  // mean the cancellation came too late.
  ASSERT_GT(partial->size, 0u);
  ASSERT_LT(partial->size, kNewBytes.size());

  // The old object would still report itself cancelled and stop the second attempt.
  progress_ = TestProgress{};
  EXPECT_EQ(debug_string(update()), R"(UpdateStaged { version: " 2.0.0 " })");
  EXPECT_EQ(read_file(exe_), kNewBytes);
  // The range starts at the first byte not yet on disk and is open at the end: a partial file of
  // 262'144 bytes asks for "bytes=262144-". The first attempt sent no range, so the list has one
  // entry.
  EXPECT_EQ(requests()["paths"][kReleasePath]["ranges"],
            json::array({"bytes=" + std::to_string(partial->size) + "-"}));
}

// The status names no size for the release: the client's limit bounds the
// download, and a release beyond it leaves nothing behind to resume.
TEST_F(SelfUpdateTest, AReleaseBeyondTheSizeLimitIsRefusedAndLeavesNothing) {
  UpdateOptions options;
  options.client = patient_options();
  // One byte under the release, 699'999 against 700'000, so the limit is tested right at its edge.
  options.client.max_unsized_download = kNewBytes.size() - 1;
  EXPECT_EQ(debug_string(update_executable(release_, server_->base_url(), exe_, progress_, options)),
            failed("Некорректный ответ сервера: сервер прислал файл больше " +
                   std::to_string(kNewBytes.size() - 1) + " байт"));
  EXPECT_EQ(read_file(exe_), kOldBytes);
  EXPECT_FALSE(present(tmp_));
  EXPECT_FALSE(present(update_));
}

// With a trusted key only a release signed by it is downloaded; without
// one the same unsigned release is taken as before.
TEST_F(SelfUpdateTest, ATrustedKeyTakesOnlyASignedRelease) {
  const signing::SigningKey key = signing::SigningKey::generate();
  // Signed over the version as announced, spaces and all, together with the digest.
  const std::string signature = key.sign(signing::release_message(release_.latest, release_.sha256));
  const std::string refused = failed("Обновление лаунчера  2.0.0  не подписано проектом: подпись отсутствует или неверна");
  std::string changed = signature;
  // Puts 'A' at this place, or 'B' if an 'A' is there already, so the text differs whatever the
  // new key produced and keeps its length.
  changed[20] = changed[20] == 'A' ? 'B' : 'A';
  struct Case {
    const char* name;
    std::string signature;
    std::optional<signing::PublicKey> trusted;
    bool taken;
  };
  // Each refused case has one thing wrong: no signature, another key, an altered text, or a digest
  // of another file. The last two rows are the accepted ones, a proper signature and no trusted
  // key at all.
  const std::vector<Case> cases = {
      {"unsigned", "", key.public_key(), false},
      {"signed by another key", signing::SigningKey::generate().sign(signing::release_message(release_.latest, release_.sha256)),
       key.public_key(), false},
      {"signature changed", changed, key.public_key(), false},
      {"signed for another file", key.sign(signing::release_message(release_.latest, std::string(64, '0'))),
       key.public_key(), false},
      {"signed", signature, key.public_key(), true},
      {"unsigned, no key", "", std::nullopt, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // An accepted case leaves the new release here, so the old one is put back before the next.
    write_file(exe_, kOldBytes);
    ASSERT_TRUE(control_->remove("/__requests"));
    release_.signature = c.signature;
    UpdateOptions options;
    options.client = patient_options();
    options.trusted_key = c.trusted;

    const std::string outcome = debug_string(update_executable(release_, server_->base_url(), exe_, progress_, options));
    if (c.taken) {
      EXPECT_EQ(outcome, R"(UpdateStaged { version: " 2.0.0 " })");
      EXPECT_EQ(read_file(exe_), kNewBytes);
    } else {
      EXPECT_EQ(outcome, refused);
      EXPECT_EQ(read_file(exe_), kOldBytes);
      EXPECT_FALSE(present(update_));
      EXPECT_FALSE(present(tmp_));
      // The signature covers the announced digest and not the file's bytes, so it can be judged
      // before the download.
      EXPECT_EQ(requests()["total"], 0) << "refused before anything is requested";
    }
  }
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
  // The order of the checks shows in the rows: the first has a bad address and an unknown own
  // path, and the address is what gets reported. In the last the link has spaces around it, which
  // the message no longer has.
  const std::vector<Case> cases = {
      {"server address", "ftp://127.0.0.1/", release_.url, false, "Адрес должен начинаться с http:// или https://"},
      {"own path", base, release_.url, false,
       "Не удалось определить путь лаунчера: " + platform::describe_error(unknown)},
      {"link", base, " file:///etc/passwd ", true,
       "Некорректный ответ сервера: недопустимая ссылка «file:///etc/passwd»"},
  };
  // Forgets the status request made in SetUp(), so the total below belongs to these cases.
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
  // The one entry is the launcher itself: no ".update", ".old" or partial file was created beside
  // it.
  EXPECT_EQ(std::distance(fs::directory_iterator(app_.path()), fs::directory_iterator()), 1);
  EXPECT_EQ(read_file(exe_), kOldBytes);
}

}  // namespace
}  // namespace velmora::selfupdate
