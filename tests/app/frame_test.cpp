// The frame cycle: requests on their timers, generations, message reactions
// for status, news, folder choice and registration.
#include <algorithm>

#include "app/app_fixture.h"

namespace velmora::apptest {
namespace {

using ui::message::NewsLoaded;
using ui::message::StatusLoaded;

// The prompt is opened by construction itself: no frame has run when it is checked.
TEST_F(AppTest, WithoutAGameFolderTheFolderPromptIsOpenAtConstruction) {
  make_app();
  EXPECT_TRUE(dialog_as<ui::dialog::FolderPrompt>());
  EXPECT_EQ(app_->effective_game_folder(), std::nullopt);
}

TEST_F(AppTest, AGameFolderMeansNoDialogAtConstruction) {
  make_ready_app();
  EXPECT_FALSE(app_->dialog);
  EXPECT_FALSE(app_->status_loading);
  EXPECT_EQ(world->locked(world->status_requests).size(), 0u) << "nothing is sent before the first frame";
}

// Both folders are present here, so the test settles the order: the detected one is used and the
// configured one is passed over.
TEST_F(AppTest, TheDetectedFolderWinsOverTheConfiguredOne) {
  Config c = two_servers();
  c.client_dir = "/configured";
  make_app(c, fs::path("/next/to/launcher"));
  EXPECT_EQ(app_->effective_game_folder(), fs::path("/next/to/launcher"));
  EXPECT_FALSE(app_->dialog);
}

// One call of logic() starts both requests, because neither has a reply time yet, and asks for
// another frame in 1000 ms so that the timers are looked at even when nothing else wakes the
// window.
TEST_F(AppTest, TheFirstFrameRequestsStatusAndNewsAndAsksForTheNextFrameWithinASecond) {
  make_ready_app();
  app_->logic();
  EXPECT_TRUE(app_->status_loading);
  EXPECT_TRUE(app_->news_loading);
  EXPECT_EQ(world->frame_requests, std::vector<std::chrono::milliseconds>{1000ms});
  // Workers only send messages; App changes its state when a frame handles them. The test
  // therefore has to keep running frames until both loading flags fall.
  ASSERT_TRUE(frames_until([&] { return !app_->status_loading && !app_->news_loading; }));
  const auto status_requests = world->locked(world->status_requests);
  const auto news_requests = world->locked(world->news_requests);
  ASSERT_EQ(status_requests.size(), 1u);
  ASSERT_EQ(news_requests.size(), 1u);
  EXPECT_EQ(status_requests[0].api_base, "https://launcher.velmora.games/");
  EXPECT_EQ(status_requests[0].generation, 0u);
  EXPECT_EQ(news_requests[0].api_base, "https://launcher.velmora.games/");
  EXPECT_TRUE(app_->status);
  EXPECT_EQ(app_->last_status_at, world->now);
  EXPECT_EQ(app_->last_news_at, world->now);
  // A worker asks for the redraw right after sending its message.
  EXPECT_TRUE(fixtures::eventually([&] { return world->redraws.load() >= 2; }, 10s)) << "workers wake the window";
}

// The status interval is 30 s and the news interval 300 s, each counted from the moment its reply
// was handled and not from the start of the request. A slow server is thus not asked again right
// after it answers.
TEST_F(AppTest, RefreshesCountFromWhenTheReplyWasHandled) {
  make_ready_app();
  // The gate holds the status worker back, so the clock can be moved while its request is in
  // flight. News has no gate and finishes at the starting time.
  world->status_gate = std::make_shared<Gate>();
  const auto started = world->now;
  app_->logic();
  ASSERT_TRUE(app_->status_loading);
  ASSERT_TRUE(frames_until([&] { return !app_->news_loading; }));
  // A slow server: the reply is handled 20 s after the request started.
  world->now = started + 20s;
  world->status_gate->open();
  ASSERT_TRUE(frames_until([&] { return !app_->status_loading; }));
  ASSERT_EQ(app_->last_status_at, started + 20s);
  ASSERT_EQ(app_->last_news_at, started);

  // The reply was handled at 20 s, so 49 s is 29 s later and too early, while 50 s is exactly 30 s
  // later and due: the limit itself counts as expired.
  world->now = started + 49s;
  app_->logic();
  EXPECT_FALSE(app_->status_loading) << "29 s after the reply";
  world->now = started + 50s;
  app_->logic();
  EXPECT_TRUE(app_->status_loading) << "30 s after the reply";
  EXPECT_FALSE(app_->news_loading);

  // News was handled at 0 s, so its limit falls at 300 s, whatever the status request did in
  // between.
  world->now = started + 299s;
  app_->logic();
  EXPECT_FALSE(app_->news_loading);
  world->now = started + 300s;
  app_->logic();
  EXPECT_TRUE(app_->news_loading);
  // The flag is set within the frame, but the request is recorded by the worker, perhaps later, so
  // the count is awaited.
  EXPECT_TRUE(frames_until([&] { return world->locked(world->news_requests).size() == 2; }));
}

TEST_F(AppTest, NoSecondRequestWhileOneIsInFlight) {
  make_ready_app();
  world->status_gate = std::make_shared<Gate>();
  app_->logic();
  // An hour is far beyond the 30 s interval, so only the request in flight can hold back the next
  // two frames. After the gate opens the count must still be one.
  world->now += 1h;
  app_->logic();
  app_->logic();
  world->status_gate->open();
  ASSERT_TRUE(frames_until([&] { return !app_->status_loading; }));
  EXPECT_EQ(world->locked(world->status_requests).size(), 1u);
}

// A failure adds an error beside the last good status instead of replacing it. It also moves
// last_status_at, so a failing server is retried at the normal interval and not on each frame.
TEST_F(AppTest, AFailedStatusKeepsTheOldStatusAndShowsTheError) {
  make_ready_app();
  const api::Status old = status_with(std::nullopt);
  deliver(StatusLoaded{old, 0});
  world->now += 30s;
  deliver(StatusLoaded{std::unexpected(std::string("Нет соединения с сервером")), 0});
  EXPECT_EQ(app_->status, old);
  EXPECT_EQ(app_->status_error, "Нет соединения с сервером");
  EXPECT_EQ(app_->last_status_at, world->now);
  EXPECT_TRUE(logged("[WARN] status: Нет соединения с сервером")) << log();

  // The log also learns what the window does not show, when there is more.
  const std::string text = "Нет связи с сервером: не удалось подключиться к серверу";
  // The third field is a longer text for the log alone: the window keeps the short error, while
  // the log line carries the certificate detail.
  deliver(StatusLoaded{std::unexpected(text), 0, text + " (SSL certificate problem: certificate has expired)"});
  EXPECT_EQ(app_->status_error, text);
  EXPECT_TRUE(logged("[WARN] status: " + text + " (SSL certificate problem: certificate has expired)")) << log();

  // A good reply replaces the status and clears the error left by the failure before it.
  deliver(StatusLoaded{status_with(std::nullopt, "1.0"), 0});
  EXPECT_EQ(app_->status_error, std::nullopt);
  EXPECT_EQ(app_->status->game_version, "1.0");
}

TEST_F(AppTest, AFailedNewsRefreshKeepsTheOldList) {
  make_ready_app();
  const std::vector<api::NewsItem> items = {{1, "Обновление", "2024-03-07", "Текст"}};
  deliver(NewsLoaded{items, 0});
  deliver(NewsLoaded{std::unexpected(std::string("Сервер вернул ошибку 502")), 0});
  EXPECT_EQ(app_->news, items);
  EXPECT_EQ(app_->news_error, "Сервер вернул ошибку 502");
  // An empty list in a successful reply is a real answer and wipes the old items, unlike an error,
  // which keeps them.
  deliver(NewsLoaded{std::vector<api::NewsItem>{}, 0});
  EXPECT_TRUE(app_->news.empty());
  EXPECT_EQ(app_->news_error, std::nullopt);
}

TEST_F(AppTest, ServerSwitchClearsEverythingTheOldServerSaid) {
  make_ready_app();
  deliver(StatusLoaded{status_with(release("1.2.0")), 0});
  deliver(NewsLoaded{std::vector<api::NewsItem>{{1, "a", "b", "c"}}, 0});
  // The status with release 1.2.0 opened the update offer; it is closed here so that the test
  // looks at server data only.
  app_->dialog.reset();
  deliver(StatusLoaded{std::unexpected(std::string("x")), 0});
  deliver(NewsLoaded{std::unexpected(std::string("y")), 0});
  // deliver() hands over replies without starting requests, so the flags are set by hand. Together
  // with the messages above this gives each field checked below something to lose.
  app_->status_loading = app_->news_loading = true;
  ASSERT_TRUE(app_->pending_update);

  app_->reset_server_state();
  // The higher generation is what makes replies to earlier requests recognisable as stale, so it
  // has to change together with the clearing of the state.
  EXPECT_EQ(app_->generation, 1u);
  EXPECT_FALSE(app_->status);
  EXPECT_FALSE(app_->status_error);
  EXPECT_FALSE(app_->last_status_at);
  EXPECT_FALSE(app_->status_loading);
  EXPECT_TRUE(app_->news.empty());
  EXPECT_FALSE(app_->news_error);
  EXPECT_FALSE(app_->last_news_at);
  EXPECT_FALSE(app_->news_loading);
  EXPECT_FALSE(app_->pending_update);
}

TEST_F(AppTest, ALateReplyForTheOldServerIsDroppedAndTheNewServerIsAskedAtOnce) {
  make_ready_app();
  world->status_gate = std::make_shared<Gate>();
  app_->logic();  // generation 0 in flight, held back
  // Selecting another server raises the generation and drops the loading flag. If the flag stayed
  // set, the next frame would wait for the old server's held reply before asking the new one.
  app_->select_server(1);
  EXPECT_EQ(app_->generation, 1u);
  app_->logic();
  EXPECT_TRUE(app_->status_loading) << "the new server is asked although the old request still runs";
  ASSERT_TRUE(fixtures::eventually([&] { return world->locked(world->status_requests).size() == 2; }, 10s));
  // The two workers run side by side: either may record its request first.
  auto requests = world->locked(world->status_requests);
  // Sorting by generation gives the checks a fixed order: 0 for the first server, 1 for the
  // second.
  std::sort(requests.begin(), requests.end(),
            [](const StatusRequest& a, const StatusRequest& b) { return a.generation < b.generation; });
  EXPECT_EQ(requests[0].api_base, "https://launcher.velmora.games/");
  EXPECT_EQ(requests[0].generation, 0u);
  EXPECT_EQ(requests[1].api_base, "http://127.0.0.2:8080/");
  EXPECT_EQ(requests[1].generation, 1u);

  // A reply for generation 0 changes nothing.
  deliver(StatusLoaded{status_with(std::nullopt, "old"), 0});
  deliver(NewsLoaded{std::vector<api::NewsItem>{{1, "old", "", ""}}, 0});
  EXPECT_FALSE(app_->status);
  EXPECT_TRUE(app_->status_loading);
  EXPECT_FALSE(app_->last_status_at);
  EXPECT_TRUE(app_->news.empty());

  {
    // Workers on other threads use the reply, so it is changed under the world's mutex, and before
    // the gate lets them go.
    std::lock_guard lock(world->m);
    world->status_reply = status_with(std::nullopt, "new");
  }
  // The gate frees both workers, but only the reply of generation 1 can end the wait, since one of
  // generation 0 leaves status_loading set.
  world->status_gate->open();
  ASSERT_TRUE(frames_until([&] { return !app_->status_loading; }));
  ASSERT_TRUE(app_->status);
  EXPECT_EQ(app_->status->game_version, "new");
}

// With the settings open, a chosen folder is a draft held in the form. The configuration and the
// saved copies stay as they were, which is what lets "Close" discard the choice.
TEST_F(AppTest, FolderChosenInSettingsOnlyFillsTheForm) {
  make_app();
  app_->open_settings();
  app_->perform_action(ui::action::PickFolder{});
  EXPECT_TRUE(app_->folder_pick_pending);
  deliver(ui::message::FolderChosen{fs::path("/new/folder")});
  EXPECT_FALSE(app_->folder_pick_pending);
  const auto* form = dialog_as<ui::SettingsForm>();
  ASSERT_TRUE(form);
  EXPECT_EQ(form->client_dir, fs::path("/new/folder"));
  EXPECT_EQ(app_->config.client_dir, std::nullopt);
  EXPECT_TRUE(world->saved.empty());
  EXPECT_TRUE(logged("[INFO] client folder chosen: /new/folder")) << log();

  app_->perform_action(ui::action::Close{});
  EXPECT_EQ(app_->config.client_dir, std::nullopt) << "\"Отмена\" after choosing leaves the configuration";
}

TEST_F(AppTest, FolderChosenElsewhereIsSavedAndClosesThePrompt) {
  make_app();
  ASSERT_TRUE(dialog_as<ui::dialog::FolderPrompt>());
  // This set tells the fake world which folders hold the game. With the folder listed, the choice
  // leads straight to Ready and needs no notice.
  world->folders_with_exe.insert("/with/exe");
  deliver(ui::message::FolderChosen{fs::path("/with/exe")});
  EXPECT_EQ(app_->config.client_dir, fs::path("/with/exe"));
  ASSERT_EQ(world->saved.size(), 1u);
  EXPECT_EQ(world->saved[0].client_dir, fs::path("/with/exe"));
  EXPECT_FALSE(app_->dialog) << "a folder with the game shows nothing";
  EXPECT_EQ(app_->main_button_state(), ui::MainButtonState::Ready);
}

// The folder is stored even though it lacks the game, so an empty one can be chosen for an
// installation. The notice and the ClientMissing button tell the user what is absent.
TEST_F(AppTest, FolderChosenWithoutTheGameSaysSo) {
  make_app();
  deliver(ui::message::FolderChosen{fs::path("/empty")});
  EXPECT_EQ(app_->config.client_dir, fs::path("/empty"));
  EXPECT_EQ(notice(), ui::info_notice("Папка выбрана", ui::texts::folder_chosen_text("/empty")));
  EXPECT_EQ(app_->main_button_state(), ui::MainButtonState::ClientMissing);
}

TEST_F(AppTest, ACancelledPickerChangesNothingButThePendingFlag) {
  make_app();
  app_->folder_pick_pending = true;
  // An empty path means the picker was cancelled. The pending flag must still fall, or later picks
  // would be refused.
  deliver(ui::message::FolderChosen{std::nullopt});
  EXPECT_FALSE(app_->folder_pick_pending);
  EXPECT_TRUE(dialog_as<ui::dialog::FolderPrompt>());
  EXPECT_EQ(app_->config.client_dir, std::nullopt);
  EXPECT_TRUE(world->saved.empty());
}

TEST_F(AppTest, OnlyOneFolderPickerAtATime) {
  make_ready_app();
  {
    std::lock_guard lock(world->m);
    // The picker answers with a cancel, so the game folder stays the same from one pick to the
    // next.
    world->folder_reply = std::nullopt;
  }
  app_->perform_action(ui::action::PickFolder{});
  // This second action comes while the first pick is pending and is ignored, hence one recorded
  // pick. Once the flag has fallen a new pick is accepted, which makes two.
  app_->perform_action(ui::action::PickFolder{});
  ASSERT_TRUE(frames_until([&] { return !app_->folder_pick_pending; }));
  auto picks = world->locked(world->folder_picks);
  ASSERT_EQ(picks.size(), 1u);
  EXPECT_EQ(picks[0], game_) << "the picker starts in the game folder";
  app_->perform_action(ui::action::PickFolder{});
  ASSERT_TRUE(frames_until([&] { return !app_->folder_pick_pending; }));
  EXPECT_EQ(world->locked(world->folder_picks).size(), 2u);
}

TEST_F(AppTest, RegistrationGoesToTheSelectedServerAndItsResultToTheOpenDialog) {
  Config c = two_servers();
  c.selected = 1;
  make_app(c);
  app_->open_registration();
  // The pointer leads into the variant held by the dialog, so it is good only while that same
  // dialog stays open.
  auto* form = std::get_if<ui::RegistrationDialog>(&*app_->dialog);
  ASSERT_TRUE(form);
  form->email = "player@example.com";
  form->nickname = "Hero_1";
  form->password = form->password_repeat = "secret_1";
  auto sent = ui::submit_registration(*form);
  ASSERT_TRUE(sent);
  app_->perform_action(ui::action::Register{sent->email, sent->nickname, sent->password});
  ASSERT_TRUE(frames_until([&] { return dialog_as<ui::RegistrationDialog>()->success.has_value(); }));
  const auto regs = world->locked(world->registrations);
  ASSERT_EQ(regs.size(), 1u);
  EXPECT_EQ(regs[0].first, "http://127.0.0.2:8080/");
  EXPECT_EQ(regs[0].second.email, "player@example.com");
  EXPECT_EQ(regs[0].second.nickname, "Hero_1");
  EXPECT_EQ(regs[0].second.password, "secret_1");
  // The success pair holds the name from the server's reply, "Hero", and not the typed "Hero_1".
  EXPECT_EQ(dialog_as<ui::RegistrationDialog>()->success->second, "Hero");
  EXPECT_TRUE(logged("[INFO] registered account Hero"));
}

// A result needs an open registration dialog. With another dialog, or none, it changes nothing and
// even the log line about the account is left out.
TEST_F(AppTest, ARegistrationResultWithoutItsDialogIsDropped) {
  make_ready_app();
  app_->open_settings();
  const auto before = app_->dialog;
  deliver(ui::message::RegisterFinished{std::string("Hero")});
  EXPECT_EQ(app_->dialog, before);
  app_->dialog.reset();
  deliver(ui::message::RegisterFinished{std::string("Hero")});
  EXPECT_FALSE(app_->dialog);
  EXPECT_EQ(log().find("registered account"), std::string::npos);
}

TEST_F(AppTest, ARegistrationResultReachesADialogOpenedAnew) {
  make_ready_app();
  app_->open_registration();
  app_->open_settings();
  app_->open_registration();
  std::get<ui::RegistrationDialog>(*app_->dialog).email = " a@b.cd ";
  deliver(ui::message::RegisterFinished{std::unexpected(std::string("Никнейм занят"))});
  EXPECT_EQ(dialog_as<ui::RegistrationDialog>()->server_error, "Никнейм занят");
  deliver(ui::message::RegisterFinished{std::string("Hero")});
  EXPECT_EQ(dialog_as<ui::RegistrationDialog>()->success, std::make_pair(std::string("a@b.cd"), std::string("Hero")));
}

TEST_F(AppTest, FramesSampleTheRunningTasksSpeedAndANewTaskStartsAfresh) {
  make_ready_app();
  world->task_gate = std::make_shared<Gate>();
  app_->click_main_button();
  ASSERT_TRUE(app_->busy());
  constexpr std::uint64_t kMiB = 1024 * 1024;
  auto& progress = *app_->running_task->progress;
  progress.begin(10 * kMiB);
  // The first frame takes the sample at 0 bytes. Two seconds later 4 of 10 MiB are done: 4 / 2 = 2
  // MiB/s, and the remaining 6 MiB need 6 / 2 = 3 s.
  app_->logic();
  world->now += std::chrono::seconds(2);
  progress.add(4 * kMiB);
  app_->logic();
  EXPECT_EQ(app_->transfer_rate.text(), "2,0 МБ/с · осталось 3 с");

  world->task_gate->open();
  ASSERT_TRUE(frames_until_idle());
  // The old gate is already open and would let the next task run through at once, so a fresh one
  // is needed to keep it busy.
  world->task_gate = std::make_shared<Gate>();
  app_->dialog.reset();
  app_->click_main_button();
  ASSERT_TRUE(app_->busy());
  // No frame has run since the click, so the rate must be cleared by the start of the task and not
  // by the next sample.
  EXPECT_EQ(app_->transfer_rate.text(), std::nullopt) << "the last task's speed is not shown for the next one";
}

}  // namespace
}  // namespace velmora::apptest
