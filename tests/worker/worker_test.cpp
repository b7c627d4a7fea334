/*
 * Runs workers on real threads and checks what they send back over the channel, what they write to
 * the log and when they ask for a redraw. A job given to spawn_worker returns a message, and an
 * exception or failed assertion inside it becomes a TaskFinished message instead. start_task
 * builds on the same path: it refuses or starts a task, and the slot passed to it holds the
 * running task's kind, start time and cancel flag. The tests poll with time limits because workers
 * finish on their own schedule.
 */
#include "ui/worker/worker.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

#include "logging/logging.h"
#include "support/fixtures.h"
#include "support/process.h"

namespace velmora::ui {
namespace {

using namespace std::chrono_literals;

// Waits for the next message on the channel.
std::optional<WorkerMessage> next(WorkerReceiver& rx, std::chrono::milliseconds timeout = 10s) {
  // Stays empty when the time runs out, so callers assert on the result before they dereference
  // it.
  std::optional<WorkerMessage> got;
  fixtures::eventually([&] { return (got = rx.try_receive()).has_value(); }, timeout);
  return got;
}

// The log file is shared by the whole suite and keeps growing, so tests search it for their own
// records or compare it with an earlier copy.
class WorkerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new fixtures::TempDir();
    ASSERT_TRUE(logging::install_file_logger(dir_->path() / "launcher.log"));
    logging::install_panic_hook();
  }
  static std::string log() { return fixtures::read_file(dir_->path() / "launcher.log"); }

  std::pair<WorkerSender, WorkerReceiver> channel = make_channel<WorkerMessage>();
  WorkerSender& tx = channel.first;
  WorkerReceiver& rx = channel.second;
  // Workers are detached and call `redraw` after their message is sent, so a
  // test may end first: the callback owns what it counts into.
  std::shared_ptr<std::atomic<int>> redraws = std::make_shared<std::atomic<int>>(0);
  // Copies the shared pointer instead of capturing the fixture, so a late call still has a live
  // counter.
  RedrawRequest redraw = [count = redraws] { ++*count; };
  static fixtures::TempDir* dir_;
};

fixtures::TempDir* WorkerTest::dir_ = nullptr;

TEST(Channel, KeepsOrderAndDropsAfterTheReceiverIsGone) {
  auto [tx, rx] = make_channel<int>();
  EXPECT_TRUE(tx.send(1));
  EXPECT_TRUE(tx.send(2));
  EXPECT_EQ(rx.try_receive(), 1);
  EXPECT_EQ(rx.try_receive(), 2);
  // An empty queue answers at once with nullopt, even while the sender is alive.
  EXPECT_EQ(rx.try_receive(), std::nullopt);
  { auto gone = std::move(rx); }
  EXPECT_FALSE(tx.send(3));
}

TEST_F(WorkerTest, DeliversTheJobsMessageThenAsksForARedraw) {
  ASSERT_TRUE(spawn_worker("folder", [] { return WorkerMessage{message::FolderChosen{"/x"}}; }, tx, redraw));
  auto got = next(rx);
  ASSERT_TRUE(got);
  ASSERT_TRUE(std::holds_alternative<message::FolderChosen>(*got));
  EXPECT_EQ(std::get<message::FolderChosen>(*got).folder, std::filesystem::path("/x"));
  // The message can arrive before the redraw call, so the counter may still be 0 here and has to
  // be polled.
  EXPECT_TRUE(fixtures::eventually([&] { return *redraws == 1; }, 5s));
}

TEST_F(WorkerTest, AJobThatFailsInternallyEndsAsTheInternalErrorOutcome) {
  ASSERT_TRUE(spawn_worker(
      "status", []() -> WorkerMessage { throw std::out_of_range("index 7 out of range"); }, tx, redraw));
  auto got = next(rx);
  ASSERT_TRUE(got);
  auto* finished = std::get_if<message::TaskFinished>(&*got);
  ASSERT_NE(finished, nullptr) << "even a status worker reports as a finished task";
  EXPECT_EQ(debug_string(finished->outcome),
            "Failed { error: \"Внутренняя ошибка лаунчера (подробности в launcher.log)\" }");
  EXPECT_TRUE(fixtures::eventually([&] { return log().find("[ERROR] worker status panicked\n") != std::string::npos; }, 5s));
  EXPECT_NE(log().find("panic: panicked at "), std::string::npos);
  // The first line break is the two characters backslash and n, the escaped form inside the
  // record; the last one is the real end of the line.
  EXPECT_NE(log().find(":\\nindex 7 out of range\n"), std::string::npos) << log();
}

TEST_F(WorkerTest, AFailedAssertionInsideAJobIsCaughtAtTheBoundary) {
  ASSERT_TRUE(spawn_worker(
      "news", []() -> WorkerMessage { VELMORA_ASSERT(1 + 1 == 3); return message::FolderChosen{}; }, tx, redraw));
  auto got = next(rx);
  ASSERT_TRUE(got && std::holds_alternative<message::TaskFinished>(*got));
  EXPECT_TRUE(fixtures::eventually([&] { return log().find("worker news panicked") != std::string::npos; }, 5s));
}

// What the task body saw, and the gate it waits at. The body owns them too:
// its detached thread may outlive a test that failed early.
struct BodyState {
  // Only the gate is atomic. The body writes kind and seen before it waits there, and the test
  // reads them after the task's message has arrived.
  std::atomic<bool> open{false};
  std::optional<TaskKind> kind;
  TaskInputs seen;
};

TEST_F(WorkerTest, OneTaskAtATimeWithItsInputsAndCancellation) {
  auto state = std::make_shared<BodyState>();
  TaskBody body = [state](TaskKind kind, const TaskInputs& in, ProgressSink& progress) -> TaskOutcome {
    state->kind = kind;
    state->seen = in;
    while (!state->open) std::this_thread::sleep_for(1ms);
    if (auto c = progress.check_cancelled(); !c) return outcome_from_error(c.error());
    return outcome::Synced{};
  };
  TaskInputs in;
  in.api_base = "https://a/";
  in.game_folder = "/games/dr";
  std::optional<RunningTask> running;
  EXPECT_EQ(start_task(TaskKind::Verify, in, running, body, tx, redraw), StartTaskResult::Started);
  ASSERT_TRUE(running);
  EXPECT_EQ(running->kind, TaskKind::Verify);
  // The gate is still closed, so the first task is certainly unfinished when the second start is
  // tried.
  EXPECT_EQ(start_task(TaskKind::Play, in, running, body, tx, redraw), StartTaskResult::AlreadyRunning);
  EXPECT_EQ(running->kind, TaskKind::Verify) << "the second press changed nothing";

  // Cancel must come before the gate opens; otherwise the body could pass its check and return
  // Synced.
  request_cancel(running);
  EXPECT_TRUE(running->progress->is_cancelled());
  state->open = true;
  auto got = next(rx);
  ASSERT_TRUE(got);
  const TaskOutcome& outcome = std::get<message::TaskFinished>(*got).outcome;
  EXPECT_TRUE(std::holds_alternative<outcome::Cancelled>(outcome));
  EXPECT_EQ(state->kind, TaskKind::Verify);
  EXPECT_EQ(state->seen.game_folder, in.game_folder);
  EXPECT_EQ(state->seen.api_base, "https://a/");
  EXPECT_NE(log().find("[INFO] task Verify started\n"), std::string::npos);

  // A made-up end time keeps the result independent of the real run: 1250 ms is written as 1.2 s,
  // not 1.3.
  const std::string record = task_finished_record(*running, outcome, running->started + 1250ms);
  EXPECT_EQ(record, "task Verify finished in 1.2 s: Cancelled") << "one decimal";
}

TEST_F(WorkerTest, PreconditionsDecideWithoutStartingAnything) {
  TaskBody body = [](TaskKind, const TaskInputs&, ProgressSink&) -> TaskOutcome { return outcome::Installed{}; };
  std::optional<RunningTask> running;
  const std::string before = log();
  TaskInputs none;
  EXPECT_EQ(start_task(TaskKind::Play, none, running, body, tx, redraw), StartTaskResult::NeedsFolder);
  EXPECT_EQ(start_task(TaskKind::Verify, none, running, body, tx, redraw), StartTaskResult::NeedsFolder);
  // With a folder set, the refusal comes from what else is absent: the manifest link for
  // FullInstall, the pending update for SelfUpdate.
  TaskInputs folder_only;
  folder_only.game_folder = "/g";
  EXPECT_EQ(start_task(TaskKind::FullInstall, folder_only, running, body, tx, redraw), StartTaskResult::NotPossible);
  EXPECT_EQ(start_task(TaskKind::SelfUpdate, folder_only, running, body, tx, redraw), StartTaskResult::NotPossible);
  EXPECT_FALSE(running);
  EXPECT_EQ(log(), before) << "nothing is logged when no task starts";
  // The body returns at once, so a worker started by mistake would have time to deliver its
  // message before the channel is checked.
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(rx.try_receive());
}

}  // namespace
}  // namespace velmora::ui
