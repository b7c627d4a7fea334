// velmora-cli from outside: the real binary against the dev server.
#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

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

const fs::path kCli = testsupport::cli_binary();
const std::string kPlayedAll =
    "Synced { report: SyncReport { checked: 2, downloaded: 2, bytes: 8000 }, launch: true }";

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    out.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

class CliTest : public ::testing::Test {
 protected:
  void SetUp() override {
    write_file(root_ / "overlay" / "a.bin", std::string(3000, 'a'));
    write_file(root_ / "overlay" / "b.bin", std::string(5000, 'b'));
    fs::create_directories(game_);
    auto started = testsupport::DevServer::start(testsupport::devserver_binary(), {"--root", root_.string()});
    ASSERT_TRUE(started) << started.error();
    server_.emplace(std::move(*started));
  }

  void add_fault(const json& fault) {
    testsupport::ControlClient control(server_->base_url());
    auto r = control.post("/__faults", fault.dump());
    ASSERT_TRUE(r && r->status == 200);
  }

  std::vector<std::string> args(const std::string& command, std::vector<std::string> extra = {}) {
    std::vector<std::string> out = {command, "--api", server_->base_url(), "--folder", game_.string(),
                                    "--data", data_.string()};
    out.insert(out.end(), extra.begin(), extra.end());
    return out;
  }

  testsupport::ProgramExit run(const std::vector<std::string>& arguments) {
    auto done = testsupport::run_program(kCli, arguments, 30s);
    EXPECT_TRUE(done) << done.error();
    return done.value_or(testsupport::ProgramExit{});
  }

  // The last line on standard output, which must also be the only one.
  static std::string outcome_line(const testsupport::ProgramExit& exit) {
    auto lines = lines_of(exit.out);
    EXPECT_EQ(lines.size(), 1u) << exit.out;
    return lines.empty() ? "" : lines.back();
  }

  std::string log_text() const { return read_file(data_ / "launcher.log"); }

  // A stand-in client that notes in its working folder that it ran. It
  // gives up its name at once: a process called Drovnika.exe, even one that
  // has ended but was not yet reaped, makes every check refuse to run.
  void install_fake_client() {
    write_file(game_ / "Drovnika.exe",
               "#!/bin/sh\nexec /bin/sh -c 'echo started > started.tmp && mv started.tmp started'\n");
    fs::permissions(game_ / "Drovnika.exe", fs::perms::owner_all);
  }

  fixtures::TempDir dir_;
  const fs::path root_ = dir_ / "server";
  const fs::path game_ = dir_ / "game folder";
  const fs::path data_ = dir_ / "data";
  std::optional<testsupport::DevServer> server_;
};

TEST_F(CliTest, BadCommandLinesExitWith2AndShowTheUsage) {
  const std::string api = "--api", folder = "--folder";
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"install"},
      {"verify"},
      {"verify", api, "http://127.0.0.1:1/"},
      {"verify", folder, "/tmp"},
      {"play", api, "http://127.0.0.1:1/", folder},
      {"play", api, "http://127.0.0.1:1/", folder, ""},
      {"verify", api, "http://127.0.0.1:1/", folder, "/tmp", "--launch"},
      {"play", api, "http://127.0.0.1:1/", folder, "/tmp", "--launch", "--launch"},
      {"play", api, "http://127.0.0.1:1/", api, "http://127.0.0.1:2/", folder, "/tmp"},
      {"play", api, "http://127.0.0.1:1/", folder, "/tmp", "--data"},
      {"play", api, "http://127.0.0.1:1/", folder, "/tmp", "--force"},
      {"play", api, "http://127.0.0.1:1/", folder, "/tmp", "--limit-rate", "2X"},
      {"verify", api, "http://127.0.0.1:1/", folder, "/tmp", "--limit-rate", "-1"},
      {"verify", api, "http://127.0.0.1:1/", folder, "/tmp", "--threads", "many"},
  };
  for (const auto& c : cases) {
    std::string shown;
    for (const auto& a : c) shown += "[" + a + "] ";
    auto exit = run(c);
    EXPECT_EQ(exit.code, 2) << shown;
    EXPECT_EQ(exit.out, "") << shown;
    EXPECT_NE(exit.err.find("usage:"), std::string::npos) << shown << exit.err;
  }
  EXPECT_FALSE(fs::exists(data_)) << "nothing ran";
}

TEST_F(CliTest, PlayAndVerifyEndWithTheOutcomeOnStandardOutput) {
  install_fake_client();
  // b.bin arrives slowly enough for the progress lines to show it.
  add_fault({{"path", "/files/b.bin"}, {"kind", "trickle"}, {"bytes", 1000}, {"interval_ms", 150}});

  auto play = run(args("play"));
  EXPECT_EQ(play.code, 0) << play.err;
  EXPECT_EQ(outcome_line(play), kPlayedAll);
  EXPECT_NE(play.err.find("Загрузка (2/2): b.bin — 4,9 КБ: "), std::string::npos) << play.err;
  EXPECT_NE(play.err.find(" / 7,8 КБ"), std::string::npos) << play.err;
  EXPECT_EQ(read_file(game_ / "b.bin"), std::string(5000, 'b'));
  EXPECT_FALSE(fs::exists(game_ / "started")) << "no --launch";

  auto verify = run(args("verify"));
  EXPECT_EQ(verify.code, 0) << verify.err;
  EXPECT_EQ(outcome_line(verify),
            "Synced { report: SyncReport { checked: 2, downloaded: 0, bytes: 0 }, launch: false }");

  // Everything went to the given data folder.
  const std::string log = log_text();
  EXPECT_NE(log.find(" [INFO] task Play started\n"), std::string::npos) << log;
  EXPECT_NE(log.find(" [INFO] overlay dev in sync: SyncReport { checked: 2, downloaded: 2, bytes: 8000 }\n"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find(" [INFO] task Verify finished in "), std::string::npos) << log;
  EXPECT_TRUE(fs::is_regular_file(data_ / "hashcache.json"));
}

TEST_F(CliTest, ThreadsAndSpeedLimitComeFromTheCommandLineElseFromTheSettings) {
  install_fake_client();
  write_file(root_ / "overlay" / "big.bin", std::string(300'000, 'c'));
  testsupport::ControlClient control(server_->base_url());
  auto connections = [&] {
    auto r = control.get("/__requests");
    EXPECT_TRUE(r && r->status == 200);
    const int n = r ? json::parse(r->body)["connections"].get<int>() : -1;
    control.remove("/__requests");
    return n;
  };
  auto timed_verify = [&](std::vector<std::string> extra) {
    const auto start = std::chrono::steady_clock::now();
    auto done = run(args("verify", std::move(extra)));
    EXPECT_EQ(done.code, 0) << done.err;
    return std::chrono::steady_clock::now() - start;
  };
  // The settings: one thread, 100 KiB/s: 308 000 bytes take over two
  // seconds (the first 64 KiB pass at once).
  write_file(data_ / "config.json", R"({"download_threads":1,"download_speed_limit":100})");
  EXPECT_GE(timed_verify({}), 2s);
  EXPECT_EQ(connections(), 1);

  // The command line wins: three threads, no limit. The files trickle in,
  // so that each thread needs a connection of its own.
  for (const char* path : {"/files/a.bin", "/files/b.bin"})
    add_fault({{"path", path}, {"kind", "trickle"}, {"bytes", 1000}, {"interval_ms", 200}, {"count", 1}});
  add_fault({{"path", "/files/big.bin"}, {"kind", "trickle"}, {"bytes", 100'000}, {"interval_ms", 200}, {"count", 1}});
  for (const char* name : {"a.bin", "b.bin", "big.bin"}) fs::remove(game_ / name);
  timed_verify({"--threads", "3", "--limit-rate", "0"});
  EXPECT_EQ(connections(), 3);
  // A limit given as curl writes it.
  fs::remove(game_ / "big.bin");
  EXPECT_GE(timed_verify({"--threads", "2", "--limit-rate", "100K"}), 2s);
}

// A data folder where nothing can be written (here a file stands in its
// place, which stops any user): the check works all the same, and what the
// log would have said, including why the next check reads every file
// again, goes to standard error.
TEST_F(CliTest, AnUnwritableDataFolderIsToldOnStandardError) {
  install_fake_client();
  write_file(data_, "not a folder");

  auto play = run(args("play"));

  EXPECT_EQ(play.code, 0) << play.err;
  EXPECT_EQ(outcome_line(play), kPlayedAll);
  EXPECT_NE(play.err.find(" [INFO] task Play started\n"), std::string::npos) << play.err;
  const std::string warning = " [WARN] cannot save the digest cache: Ошибка доступа к файлу «" + data_.string();
  const auto first = play.err.find(warning);
  ASSERT_NE(first, std::string::npos) << play.err;
  EXPECT_EQ(play.err.find(warning, first + 1), std::string::npos) << "one warning: " << play.err;
  EXPECT_EQ(read_file(data_), "not a folder");
}

TEST_F(CliTest, OtherOutcomesExitWith1) {
  auto missing = run(args("play"));
  EXPECT_EQ(missing.code, 1);
  EXPECT_EQ(outcome_line(missing), "Failed { error: \"В папке «" + game_.string() +
                                       "» нет Drovnika.exe. Выберите папку с клиентом игры в настройках.\" }");

  install_fake_client();
  server_->stop();
  auto offline = run(args("verify"));
  EXPECT_EQ(offline.code, 1);
  EXPECT_EQ(outcome_line(offline), "Offline { error: \"Нет связи с сервером: не удалось подключиться к серверу\" }");
}

TEST_F(CliTest, LaunchStartsTheGameOnlyAfterASuccessfulCheck) {
  install_fake_client();
  auto played = run(args("play", {"--launch"}));
  EXPECT_EQ(played.code, 0) << played.err;
  EXPECT_EQ(outcome_line(played), kPlayedAll);
  EXPECT_TRUE(fixtures::eventually([&] { return fs::exists(game_ / "started"); }, 10s)) << "the game did not run";
  EXPECT_NE(log_text().find(" [INFO] starting " + (game_ / "Drovnika.exe").string() + "\n"), std::string::npos);

  // Offline: no start.
  fs::remove(game_ / "started");
  server_->stop();
  auto offline = run(args("play", {"--launch"}));
  EXPECT_EQ(offline.code, 1);
  EXPECT_TRUE(outcome_line(offline).starts_with("Offline { "));
  std::size_t starts = 0;
  for (const auto& line : lines_of(log_text())) starts += line.find("] starting ") != std::string::npos;
  EXPECT_EQ(starts, 1u) << log_text();
}

TEST_F(CliTest, AFailedStartIsReportedAndExitsWith1) {
  write_file(game_ / "Drovnika.exe", "not a program");
  fs::permissions(game_ / "Drovnika.exe", fs::perms::owner_read | fs::perms::owner_write);
  auto played = run(args("play", {"--launch"}));
  EXPECT_EQ(played.code, 1);
  EXPECT_EQ(outcome_line(played), kPlayedAll);
  EXPECT_NE(played.err.find("velmora-cli: Не удалось запустить игру: "), std::string::npos) << played.err;
}

TEST_F(CliTest, CtrlCCancelsTheTask) {
  install_fake_client();
  write_file(root_ / "overlay" / "b.bin", std::string(200'000, 'b'));
  add_fault({{"path", "/files/b.bin"}, {"kind", "trickle"}, {"bytes", 1000}, {"interval_ms", 100}});

  std::vector<std::string> argv = args("play", {"--launch"});
  argv.insert(argv.begin(), kCli.string());
  fixtures::Process cli(argv, {.capture_stdout = true, .capture_stderr = true});
  const fs::path partial = game_ / "b.bin.launcher_tmp";
  ASSERT_TRUE(fixtures::eventually(
      [&] {
        std::error_code ec;
        return fs::file_size(partial, ec) > 0 && !ec;
      },
      20s));
  EXPECT_EQ(fixtures::run({"kill", "-INT", std::to_string(cli.pid())}).code, 0);

  ASSERT_EQ(cli.wait(20s), std::optional<int>(1)) << cli.drain_stderr();
  EXPECT_EQ(cli.read_line(5s), std::optional<std::string>("Cancelled"));
  EXPECT_EQ(cli.read_line(1s), std::nullopt);
  EXPECT_NE(cli.drain_stderr().find("cancelling"), std::string::npos);
  EXPECT_TRUE(fs::exists(partial)) << "kept for the next run";
  EXPECT_FALSE(fs::exists(game_ / "started"));
  EXPECT_NE(log_text().find(" [INFO] task Play finished in "), std::string::npos);
  EXPECT_NE(log_text().find(" s: Cancelled\n"), std::string::npos) << log_text();
}

// A server that takes the request and never answers holds Ctrl-C no longer
// than a moment, though the time-out is the product's 30 seconds.
TEST_F(CliTest, CtrlCEndsARequestTheServerNeverAnswers) {
  install_fake_client();
  add_fault({{"path", "/api/v1/client/manifest"}, {"kind", "never_answer"}});

  std::vector<std::string> argv = args("play", {"--launch"});
  argv.insert(argv.begin(), kCli.string());
  fixtures::Process cli(argv, {.capture_stdout = true, .capture_stderr = true});
  testsupport::ControlClient control(server_->base_url());
  ASSERT_TRUE(fixtures::eventually(
      [&] {
        auto log = control.get("/__requests");
        return log && log->body.find("/api/v1/client/manifest") != std::string::npos;
      },
      20s));
  EXPECT_EQ(fixtures::run({"kill", "-INT", std::to_string(cli.pid())}).code, 0);

  ASSERT_EQ(cli.wait(20s), std::optional<int>(1)) << cli.drain_stderr();
  EXPECT_EQ(cli.read_line(5s), std::optional<std::string>("Cancelled"));
  EXPECT_FALSE(fs::exists(game_ / "started"));
  EXPECT_NE(log_text().find(" s: Cancelled\n"), std::string::npos) << log_text();
}

}  // namespace
}  // namespace velmora
