// What App does with each task outcome, by the kind of the task that ended.
#include "app/app_fixture.h"

namespace velmora::apptest {
namespace {

using ui::Dialog;
using ui::error_notice;
using ui::info_notice;

// One row of the table: the outcome delivered, the kind of task it ends and the dialog expected
// afterwards, compared as a whole.
struct OutcomeCase {
  TaskOutcome outcome;
  std::optional<TaskKind> kind;  // none: no task was running
  std::optional<Dialog> dialog;  // what is open afterwards
};

// The leading space matters, because this sentence is appended directly to "Операция отменена.".
const char* kResume = " Загрузка продолжится с того же места при следующей попытке.";

// Builds eight outcomes for each of the four kinds and three more with no task, 35 rows in all.
// Pairs that a real task would hardly produce are included too, so a change in how App looks at
// the kind shows up.
std::vector<OutcomeCase> outcome_table() {
  const std::optional<TaskKind> none;
  const TaskKind kinds[] = {TaskKind::Play, TaskKind::Verify, TaskKind::FullInstall, TaskKind::SelfUpdate};
  const char* failed_titles[] = {"Подготовка к запуску", "Проверка файлов", "Установка клиента",
                                 "Обновление лаунчера"};
  std::vector<OutcomeCase> t;
  // One index serves both arrays, so kinds and failed_titles must keep the same order.
  for (int i = 0; i < 4; ++i) {
    const TaskKind k = kinds[i];
    t.push_back({outcome::Failed{"Диск переполнен"}, k, error_notice(failed_titles[i], "Диск переполнен")});
    t.push_back({outcome::Cancelled{}, k,
                 info_notice("Отменено", std::string("Операция отменена.") +
                                             (k == TaskKind::FullInstall ? kResume : ""))});
    // The last field is the launch flag. With false, even a Play task ends in the report and
    // starts no game; the case with true has its own test below.
    t.push_back({outcome::Synced{{7, 0, 0}, false}, k,
                 info_notice("Проверка файлов", "Все файлы в порядке (7 проверено).")});
    // 2048 / 1024 = 2, shown with one decimal as "2,0 КБ".
    t.push_back({outcome::Synced{{7, 2, 2048}, false}, k,
                 info_notice("Проверка файлов", "Проверено файлов: 7. Исправлено/загружено: 2 (2,0 КБ).")});
    // Address and message are carried into the offer unchanged; the install started from that
    // dialog later needs the address.
    t.push_back({outcome::NeedFullInstall{"https://cdn/full.json", "Нужен клиент"}, k,
                 ui::dialog::InstallOffer{"https://cdn/full.json", "Нужен клиент"}});
    t.push_back({outcome::Installed{}, k,
                 info_notice("Установка завершена", "Клиент игры установлен и проверен. Нажмите «ИГРАТЬ».")});
    t.push_back({outcome::UpdateStaged{"1.2.0"}, k, ui::dialog::RestartPrompt{"1.2.0"}});
    // Offline opens the prompt only for Play with the client present (it is).
    t.push_back({outcome::Offline{"Нет связи"}, k,
                 k == TaskKind::Play ? Dialog{ui::dialog::OfflinePrompt{"Нет связи"}}
                                     : Dialog{error_notice("Сервер недоступен", "Нет связи")}});
  }
  // Without a kind the title falls back to "Ошибка", and an offline outcome cannot count as Play,
  // so it ends in the plain error notice.
  t.push_back({outcome::Failed{ui::kInternalErrorText}, none, error_notice("Ошибка", ui::kInternalErrorText)});
  t.push_back({outcome::Cancelled{}, none, info_notice("Отменено", "Операция отменена.")});
  t.push_back({outcome::Offline{"Нет связи"}, none, error_notice("Сервер недоступен", "Нет связи")});
  return t;
}

TEST_F(AppTest, EveryOutcomeOfEveryKindGetsItsReaction) {
  for (const auto& c : outcome_table()) {
    // Each row gets a new App, so no dialog or running task is carried over from the row before.
    make_ready_app();
    app_->open_settings();  // whatever was open is replaced
    // The running task is put in place by hand with no worker behind it. App then takes the kind
    // from running_task, as the finish message holds only the outcome.
    if (c.kind) app_->running_task = ui::RunningTask{world->now, std::make_shared<TaskProgress>(), *c.kind};
    deliver(ui::message::TaskFinished{c.outcome});
    const std::string what = debug_string(c.outcome) + " of " + (c.kind ? task_kind_name(*c.kind) : "no task");
    EXPECT_FALSE(app_->busy()) << what;
    EXPECT_EQ(app_->dialog, c.dialog) << what;
    EXPECT_TRUE(world->games_started.empty()) << what;
  }
}

TEST_F(AppTest, TheFinishRecordIsTimedByTheAppsClock) {
  make_ready_app();
  app_->running_task = ui::RunningTask{world->now, std::make_shared<TaskProgress>(), TaskKind::Verify};
  world->now += 2500ms;
  deliver(ui::message::TaskFinished{outcome::Synced{{3, 1, 10}, false}});
  EXPECT_TRUE(logged("[INFO] task Verify finished in 2.5 s: Synced { report: SyncReport { checked: 3, downloaded: 1, "
                     "bytes: 10 }, launch: false }"))
      << log();
}

// Kind and start time live in running_task, so without one there is nothing to build the record
// from.
TEST_F(AppTest, WithoutARunningTaskNothingIsLoggedForTheFinish) {
  make_ready_app();
  deliver(ui::message::TaskFinished{outcome::Failed{"x"}});
  EXPECT_EQ(log().find("finished in"), std::string::npos);
}

// A folder is configured, but it does not hold the game. Playing offline is then impossible, so
// Play gets the same notice as the other kinds.
TEST_F(AppTest, OfflineDuringPlayWithoutTheClientIsANotice) {
  Config c = two_servers();
  c.client_dir = "/no/client";
  make_app(c);
  app_->running_task = ui::RunningTask{world->now, std::make_shared<TaskProgress>(), TaskKind::Play};
  deliver(ui::message::TaskFinished{outcome::Offline{"Нет связи"}});
  EXPECT_EQ(notice(), error_notice("Сервер недоступен", "Нет связи"));
}

TEST_F(AppTest, OfflineDuringPlayOfAnUnfinishedInstallationOffersNoPlay) {
  // "Drovnika.exe" is there, but the installation did not complete: no
  // "Играть всё равно" for a client that may lack files.
  make_ready_app();
  // The folder still counts as having the executable; this mark alone turns the offline prompt
  // into a notice.
  world->folders_unfinished.insert(game_);
  app_->running_task = ui::RunningTask{world->now, std::make_shared<TaskProgress>(), TaskKind::Play};
  deliver(ui::message::TaskFinished{outcome::Offline{"Нет связи"}});
  EXPECT_EQ(notice(), error_notice("Сервер недоступен", "Нет связи"));
}

// The launch flag turns a finished sync into a game start from the game folder. No report is
// shown, and the window is minimised once under this configuration.
TEST_F(AppTest, SyncedWithLaunchStartsTheGame) {
  make_ready_app();
  app_->running_task = ui::RunningTask{world->now, std::make_shared<TaskProgress>(), TaskKind::Play};
  deliver(ui::message::TaskFinished{outcome::Synced{{1, 0, 0}, true}});
  EXPECT_EQ(world->games_started, std::vector<fs::path>{game_});
  EXPECT_EQ(world->minimises, 1);
  EXPECT_FALSE(app_->dialog);
}

// Follows one run from click to game: the settings become the task's inputs, a worker returns the
// outcome, and a frame handles it and starts the game.
TEST_F(AppTest, APlayRunFromTheMainButtonToTheGame) {
  Config c = two_servers();
  c.selected = 1;
  c.download_threads = 6;
  c.download_speed_limit = 250;
  // With Nothing the window is neither minimised nor closed after the start, which the sum of both
  // counters checks.
  c.after_launch = AfterLaunch::Nothing;
  make_ready_app(c);
  {
    // The outcome is set under the mutex and before the click, because the task reads it on a
    // worker thread.
    std::lock_guard lock(world->m);
    world->task_outcome = outcome::Synced{{5, 0, 0}, true};
  }
  app_->click_main_button();
  // The click itself sets the task running; busy() and the Working button do not wait for a frame.
  EXPECT_TRUE(app_->busy());
  EXPECT_EQ(app_->main_button_state(), ui::MainButtonState::Working);
  ASSERT_TRUE(frames_until_idle());
  const auto tasks = world->locked(world->tasks);
  ASSERT_EQ(tasks.size(), 1u);
  EXPECT_EQ(tasks[0].kind, TaskKind::Play);
  EXPECT_EQ(tasks[0].inputs.api_base, "http://127.0.0.2:8080/");
  EXPECT_EQ(tasks[0].inputs.download_threads, 6u);
  // 250 * 1024 = 256000 bytes/s. The conversion happens while the inputs are built, so the task
  // must not scale the value again.
  EXPECT_EQ(tasks[0].inputs.speed_limit, 250u * 1024) << "KiB/s in the settings, bytes/s for the task";
  EXPECT_EQ(tasks[0].inputs.game_folder, game_);
  EXPECT_EQ(tasks[0].inputs.install_manifest_url, std::nullopt);
  EXPECT_EQ(world->games_started, std::vector<fs::path>{game_});
  EXPECT_EQ(world->minimises + world->closes, 0);
  EXPECT_TRUE(logged("[INFO] task Play started"));
  // The fake clock stands still during the run, hence 0.0 s.
  EXPECT_NE(log().find("[INFO] task Play finished in 0.0 s: Synced"), std::string::npos) << log();
}

// The manifest address exists only in the open offer, so it has to be copied into the inputs
// before the starting task closes that dialog.
TEST_F(AppTest, TheInstallOfferHandsItsManifestToTheFullInstall) {
  Config c = two_servers();
  c.client_dir = "/empty";
  make_app(c);
  {
    std::lock_guard lock(world->m);
    world->task_outcome = outcome::Installed{};
  }
  app_->dialog = ui::dialog::InstallOffer{"https://cdn/full.json", ""};
  app_->perform_action(ui::action::StartTask{TaskKind::FullInstall});
  EXPECT_TRUE(app_->busy());
  EXPECT_FALSE(app_->dialog) << "a started task closes the offer";
  ASSERT_TRUE(frames_until_idle());
  const auto tasks = world->locked(world->tasks);
  ASSERT_EQ(tasks.size(), 1u);
  EXPECT_EQ(tasks[0].kind, TaskKind::FullInstall);
  EXPECT_EQ(tasks[0].inputs.install_manifest_url, "https://cdn/full.json");
  EXPECT_EQ(tasks[0].inputs.game_folder, fs::path("/empty"));
  EXPECT_EQ(notice().title, "Установка завершена");
}

// Each of these tasks needs something to work on: an offer with a manifest, or a pending release.
// Lacking it, the action is ignored without a log line and the open dialog stays.
TEST_F(AppTest, FullInstallWithoutAnOfferOrSelfUpdateWithoutAReleaseDoNothing) {
  make_ready_app();
  app_->open_settings();
  app_->perform_action(ui::action::StartTask{TaskKind::FullInstall});
  app_->perform_action(ui::action::StartTask{TaskKind::SelfUpdate});
  EXPECT_FALSE(app_->busy());
  EXPECT_TRUE(dialog_as<ui::SettingsForm>());
  EXPECT_EQ(log().find("started"), std::string::npos);
}

// A manifest alone is not enough, as there is no folder to install into. The offer stays open, so
// its address is not lost.
TEST_F(AppTest, TheInstallOfferWithoutAGameFolderStartsNothingAndStaysOpen) {
  make_app();
  app_->dialog = ui::dialog::InstallOffer{"https://cdn/full.json", ""};
  app_->perform_action(ui::action::StartTask{TaskKind::FullInstall});
  EXPECT_FALSE(app_->busy());
  EXPECT_TRUE(dialog_as<ui::dialog::InstallOffer>());
}

// With the client missing, the main button starts Play and not FullInstall, since no manifest is
// known yet. The NeedFullInstall outcome then brings the address and opens the offer.
TEST_F(AppTest, InstallOnAFolderWithoutTheClientAsksTheServerThroughPlay) {
  Config c = two_servers();
  c.client_dir = "/empty";
  make_app(c);
  ASSERT_EQ(app_->main_button_state(), ui::MainButtonState::ClientMissing);
  {
    std::lock_guard lock(world->m);
    // The message is blank on purpose: it reaches the offer as it is, neither trimmed nor
    // replaced.
    world->task_outcome = outcome::NeedFullInstall{"https://cdn/full.json", "  "};
  }
  app_->click_main_button();
  ASSERT_TRUE(frames_until_idle());
  ASSERT_EQ(world->locked(world->tasks).size(), 1u);
  EXPECT_EQ(world->locked(world->tasks)[0].kind, TaskKind::Play);
  EXPECT_EQ(app_->dialog, (std::optional<Dialog>(ui::dialog::InstallOffer{"https://cdn/full.json", "  "})));
}

TEST_F(AppTest, SelfUpdateTakesThePendingRelease) {
  make_ready_app();
  // The status reply both stores the release as pending and opens the update offer; the
  // self-update then takes the stored release as its input.
  deliver(ui::message::StatusLoaded{status_with(release("1.2.0")), 0});
  ASSERT_TRUE(dialog_as<ui::dialog::UpdateOffer>());
  {
    std::lock_guard lock(world->m);
    world->task_outcome = outcome::UpdateStaged{"1.2.0"};
  }
  app_->perform_action(ui::action::StartTask{TaskKind::SelfUpdate});
  EXPECT_FALSE(app_->dialog);
  ASSERT_TRUE(frames_until_idle());
  const auto tasks = world->locked(world->tasks);
  ASSERT_EQ(tasks.size(), 1u);
  EXPECT_EQ(tasks[0].inputs.pending_update, release("1.2.0"));
  EXPECT_EQ(app_->dialog, (std::optional<Dialog>(ui::dialog::RestartPrompt{"1.2.0"})));
}

TEST_F(AppTest, CancelSetsTheFlagAndTheOutcomeSaysCancelled) {
  make_ready_app();
  world->task_gate = std::make_shared<Gate>();
  app_->click_verify();
  ASSERT_TRUE(app_->busy());
  EXPECT_FALSE(app_->cancel_requested());
  // Cancelling only raises a flag in the shared progress. The task stays in running_task until its
  // worker ends, and the notice comes from the outcome that is delivered then.
  app_->cancel_task();
  EXPECT_TRUE(app_->cancel_requested());
  EXPECT_TRUE(app_->running_task->progress->is_cancelled());
  world->task_gate->open();
  ASSERT_TRUE(frames_until_idle());
  EXPECT_EQ(notice(), info_notice("Отменено", "Операция отменена."));
}

TEST_F(AppTest, ExitCancelsARunningTaskAndSaysSo) {
  make_ready_app();
  world->task_gate = std::make_shared<Gate>();
  app_->click_main_button();
  ASSERT_TRUE(app_->busy());
  // This copy of the shared pointer keeps the progress alive for the check, whatever on_exit()
  // does with running_task.
  auto progress = app_->running_task->progress;
  app_->on_exit();
  EXPECT_TRUE(progress->is_cancelled());
  EXPECT_TRUE(logged("[INFO] launcher closed"));
}

}  // namespace
}  // namespace velmora::apptest
