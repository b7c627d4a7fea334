// The task buttons' path without a window: start_task with the real task
// bodies against the dev server, the outcome back on the channel.
#include "taskbody/taskbody.h"
#include "ui/worker/worker.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "config/config.h"
#include "platform/platform.h"
#include "support/control_client.h"
#include "support/devserver.h"
#include "support/fixtures.h"
#include "support/process.h"

namespace velmora::ui {
namespace {

using namespace std::chrono_literals;

class TaskBodies : public ::testing::Test {
 protected:
  void SetUp() override {
    fixtures::write_file(root / "overlay" / "data" / "a.txt", "alpha");
    fixtures::write_file(root / "overlay" / "b.bin", std::string(300'000, 'b'));
    fixtures::write_file(game / "Drovnika.exe", "MZ");
    fixtures::write_file(root / "client" / "Drovnika.exe", "MZ full");
    fixtures::write_file(root / "client" / "res" / "c.bin", std::string(70'000, 'c'));
    auto started = testsupport::DevServer::start(testsupport::devserver_binary(), {"--root", root.path().string()});
    ASSERT_TRUE(started) << started.error();
    server.emplace(std::move(*started));
    inputs.api_base = server->base_url();
    inputs.game_folder = game.path();
  }

  TaskOutcome run(TaskKind kind) {
    std::optional<RunningTask> running;
    EXPECT_EQ(start_task(kind, inputs, running, run_task_body, tx, [] {}), StartTaskResult::Started);
    std::optional<WorkerMessage> got;
    EXPECT_TRUE(fixtures::eventually([&] { return (got = rx.try_receive()).has_value(); }, 30s));
    if (!got || !std::holds_alternative<message::TaskFinished>(*got)) return outcome::Failed{"no message"};
    return std::get<message::TaskFinished>(*got).outcome;
  }

  fixtures::TempDir root, game, data;
  fixtures::ScopedEnv home{"VELMORA_LAUNCHER_HOME", data.path().string()};
  std::optional<testsupport::DevServer> server;
  std::pair<WorkerSender, WorkerReceiver> channel = make_channel<WorkerMessage>();
  WorkerSender& tx = channel.first;
  WorkerReceiver& rx = channel.second;
  TaskInputs inputs;
};

TEST_F(TaskBodies, VerifyRepairsWithoutLaunchThenPlayFindsItInSync) {
  EXPECT_EQ(debug_string(run(TaskKind::Verify)),
            "Synced { report: SyncReport { checked: 2, downloaded: 2, bytes: 300005 }, launch: false }");
  EXPECT_EQ(fixtures::read_file(game / "data" / "a.txt"), "alpha");
  EXPECT_EQ(debug_string(run(TaskKind::Play)),
            "Synced { report: SyncReport { checked: 2, downloaded: 0, bytes: 0 }, launch: true }");
  EXPECT_TRUE(std::filesystem::exists(data / "hashcache.json"));
}

// The update works on the launcher's own file: here the test program's, which
// a wrong digest keeps from being replaced.
TEST_F(TaskBodies, SelfUpdateDownloadsNextToTheRunningExecutable) {
  auto own = platform::current_exe_path();
  ASSERT_TRUE(own);
  const std::filesystem::path update = with_suffix(*own, ".update");
  inputs.pending_update = api::LauncherInfo{"2.0.0", "files/b.bin", std::string(64, '0'), false};

  EXPECT_EQ(debug_string(run(TaskKind::SelfUpdate)),
            debug_string(TaskOutcome(outcome::Failed{
                "Файл «" + update.string() + "» повреждён или изменён: размер или контрольная сумма не совпадают"})));
  EXPECT_FALSE(std::filesystem::exists(update));
  EXPECT_FALSE(std::filesystem::exists(with_suffix(update, ".launcher_tmp")));
}

// The key of the settings reaches every body: a key the dev server's
// unsigned files do not satisfy stops each before it writes, and a text
// that is no key stops each at once.
TEST_F(TaskBodies, EveryBodyChecksWithTheTrustedKey) {
  inputs.pending_update = api::LauncherInfo{"2.0.0", "files/b.bin", std::string(64, '0'), false};
  inputs.install_manifest_url = "fullclient/manifest.json";
  const std::string unsigned_manifest = "Файлы сервера не подписаны проектом: у «api/v1/client/manifest» нет подписи";
  const std::string unsigned_release =
      "Обновление лаунчера 2.0.0 не подписано проектом: подпись отсутствует или неверна";
  const std::string no_key =
      "Ключ проверки подписей (trusted_key) записан неверно: нужен base64 32 байт открытого ключа Ed25519";
  fixtures::TempDir empty;
  const std::pair<TaskKind, std::string> cases[] = {
      {TaskKind::Play, unsigned_manifest},
      {TaskKind::Verify, unsigned_manifest},
      {TaskKind::FullInstall, unsigned_manifest},
      {TaskKind::SelfUpdate, unsigned_release},
  };
  for (const auto& [kind, text] : cases) {
    SCOPED_TRACE(task_kind_name(kind));
    inputs.game_folder = kind == TaskKind::FullInstall ? empty.path() / "new" : game.path();
    inputs.trusted_key = "GQ/ECWmEzf6FQbrBZ9w7lshQhqowtrbLDFw4rXAxZuE=";
    EXPECT_EQ(debug_string(run(kind)), debug_string(TaskOutcome(outcome::Failed{text})));
    inputs.trusted_key = "GQ/ECWmEzf6FQbrBZ9w7lshQhqowtrbLDFw4rXAxZuE";
    EXPECT_EQ(debug_string(run(kind)), debug_string(TaskOutcome(outcome::Failed{no_key})));
  }
  EXPECT_FALSE(std::filesystem::exists(game / "data"));
  EXPECT_FALSE(std::filesystem::exists(empty / "new"));
}

// Cancel ends every task within moments, whatever request it waits for:
// a server that takes the request and never answers (the overlay manifest
// of Play and Verify, the client manifest of FullInstall), or one that
// stops in the middle of the launcher's download. The limits are the
// product's 30 seconds, which the test never waits out.
TEST_F(TaskBodies, CancelReachesTheRequestEveryTaskWaitsFor) {
  auto own = platform::current_exe_path();
  ASSERT_TRUE(own);
  // The cancelled update's partial download, next to this program.
  struct RemovedAtEnd {
    std::filesystem::path path;
    ~RemovedAtEnd() {
      std::error_code ec;
      std::filesystem::remove(path, ec);
    }
  } partial{with_suffix(with_suffix(*own, ".update"), ".launcher_tmp")};
  fixtures::TempDir empty;
  struct Case {
    TaskKind kind;
    std::string path;  // where the server holds the request
    std::string fault;
  };
  const Case cases[] = {
      {TaskKind::Play, "/api/v1/client/manifest", "never_answer"},
      {TaskKind::Verify, "/api/v1/client/manifest", "never_answer"},
      {TaskKind::FullInstall, "/static/client.json", "never_answer"},
      {TaskKind::SelfUpdate, "/files/b.bin", "stall_after"},
  };
  testsupport::ControlClient control(server->base_url());
  for (const Case& c : cases) {
    SCOPED_TRACE(task_kind_name(c.kind));
    ASSERT_TRUE(control.remove("/__faults"));
    ASSERT_TRUE(control.remove("/__requests"));
    nlohmann::json fault = {{"path", c.path}, {"kind", c.fault}, {"bytes", 1000}};
    ASSERT_EQ(control.post("/__faults", fault.dump())->status, 200);
    TaskInputs task = inputs;
    if (c.kind == TaskKind::FullInstall) {
      task.game_folder = empty.path() / "new";
      task.install_manifest_url = server->base_url() + "static/client.json";
    }
    if (c.kind == TaskKind::SelfUpdate)
      task.pending_update = api::LauncherInfo{"2.0.0", "files/b.bin", std::string(64, '0'), false};

    std::optional<RunningTask> running;
    ASSERT_EQ(start_task(c.kind, task, running, run_task_body, tx, [] {}), StartTaskResult::Started);
    ASSERT_TRUE(fixtures::eventually(
        [&] {
          auto log = control.get("/__requests");
          return log && log->body.find("\"" + c.path + "\"") != std::string::npos;
        },
        20s));
    request_cancel(running);
    std::optional<WorkerMessage> got;
    ASSERT_TRUE(fixtures::eventually([&] { return (got = rx.try_receive()).has_value(); }, 20s));
    ASSERT_TRUE(std::holds_alternative<message::TaskFinished>(*got));
    EXPECT_EQ(debug_string(std::get<message::TaskFinished>(*got).outcome), "Cancelled");
  }
}

TEST_F(TaskBodies, FullInstallPutsTheClientAndTheOverlayIntoAnEmptyFolder) {
  fixtures::TempDir empty;
  inputs.game_folder = empty.path() / "new";
  inputs.install_manifest_url = server->base_url() + "fullclient/manifest.json";
  EXPECT_EQ(debug_string(run(TaskKind::FullInstall)), "Installed");
  EXPECT_EQ(fixtures::read_file(*inputs.game_folder / "Drovnika.exe"), "MZ full");
  EXPECT_EQ(fixtures::read_file(*inputs.game_folder / "res" / "c.bin"), std::string(70'000, 'c'));
  EXPECT_EQ(fixtures::read_file(*inputs.game_folder / "data" / "a.txt"), "alpha");
}

}  // namespace
}  // namespace velmora::ui
