// The main window's controls, the dialogs' actions, the game start and the
// settings file.
#include "app/app_fixture.h"

namespace velmora::apptest {
namespace {

using ui::error_notice;
using ui::info_notice;
using ui::MainButtonState;

// Drives App through its clicks, dialog actions and worker messages, then checks the dialog, the
// configuration, the log and what the fakes in World recorded. The fakes read their replies from
// World when they are called, so a test sets a reply before the step that uses it. Tasks run on
// worker threads: a test holds one back with a gate, or sets running_task by hand, to look at the
// busy state, and runs frames until idle to see the result. App has one dialog slot, so a new
// dialog or notice replaces the open one, and its generation goes up when status and news are
// reloaded.
TEST_F(AppTest, MainButtonStateAndLabelFollowTheFolderAndTheTask) {
  struct Case {
    std::optional<fs::path> folder;
    bool exe;
    bool busy;
    MainButtonState state;
    std::string label;
    bool unfinished = false;  // an installation into the folder did not complete
  };
  // A running task decides the state before anything else, then a missing folder, then a missing
  // executable or an unfinished installation. The label ignores the task: /empty reads
  // "УСТАНОВИТЬ" both idle and busy. In /half the executable is present, yet the unfinished mark
  // still makes it ClientMissing.
  const Case cases[] = {
      {std::nullopt, false, false, MainButtonState::NoFolder, "ИГРАТЬ"},
      {fs::path("/empty"), false, false, MainButtonState::ClientMissing, "УСТАНОВИТЬ"},
      {fs::path("/games/drovnika"), true, false, MainButtonState::Ready, "ИГРАТЬ"},
      {fs::path("/empty"), false, true, MainButtonState::Working, "УСТАНОВИТЬ"},
      {fs::path("/games/drovnika"), true, true, MainButtonState::Working, "ИГРАТЬ"},
      {std::nullopt, false, true, MainButtonState::Working, "ИГРАТЬ"},
      {fs::path("/half"), true, false, MainButtonState::ClientMissing, "УСТАНОВИТЬ", true},
      {fs::path("/half"), false, false, MainButtonState::ClientMissing, "УСТАНОВИТЬ", true},
      {fs::path("/half"), true, true, MainButtonState::Working, "УСТАНОВИТЬ", true},
  };
  for (const auto& c : cases) {
    world->folders_with_exe.clear();
    world->folders_unfinished.clear();
    // A case with exe or unfinished set must name a folder, since it is dereferenced here.
    if (c.exe) world->folders_with_exe.insert(*c.folder);
    if (c.unfinished) world->folders_unfinished.insert(*c.folder);
    Config config = two_servers();
    config.client_dir = c.folder;
    make_app(config);
    // Setting the field directly makes App busy without a worker, so nothing can end the task
    // during the checks.
    if (c.busy) app_->running_task = ui::RunningTask{world->now, std::make_shared<TaskProgress>(), TaskKind::Play};
    const std::string what =
        (c.folder ? c.folder->string() : "none") + (c.busy ? " busy" : "") + (c.unfinished ? " unfinished" : "");
    EXPECT_EQ(app_->main_button_state(), c.state) << what;
    EXPECT_EQ(app_->main_button_label(), c.label) << what;
  }
}

TEST_F(AppTest, TheGameExecutableVanishingSwitchesTheButton) {
  make_ready_app();
  EXPECT_EQ(app_->main_button_state(), MainButtonState::Ready);
  // No message or frame comes between this and the next check, so the state has to be worked out
  // anew on each call, not remembered.
  world->folders_with_exe.clear();
  EXPECT_EQ(app_->main_button_state(), MainButtonState::ClientMissing);
  EXPECT_STREQ(app_->main_button_label(), "УСТАНОВИТЬ");
}

TEST_F(AppTest, ARequiredUpdateBlocksTheMainButton) {
  make_ready_app();
  deliver(ui::message::StatusLoaded{status_with(release("1.2.0", true)), 0});
  // Clears whatever dialog the message left, so the offer found below can only come from the
  // click.
  app_->dialog.reset();
  world->game_running = true;  // the update comes first
  app_->click_main_button();
  const auto* offer = dialog_as<ui::dialog::UpdateOffer>();
  ASSERT_TRUE(offer);
  EXPECT_EQ(offer->release, release("1.2.0", true));
  EXPECT_FALSE(app_->busy());
  EXPECT_TRUE(world->locked(world->tasks).empty());
  EXPECT_EQ(log().find("task Play started"), std::string::npos);
}

TEST_F(AppTest, AnOptionalUpdateDoesNotBlockTheMainButton) {
  make_ready_app();
  // Keeps the task from finishing while busy() is checked; TearDown opens the gate so that the
  // detached thread can end.
  world->task_gate = std::make_shared<Gate>();
  deliver(ui::message::StatusLoaded{status_with(release("1.2.0")), 0});
  app_->click_main_button();
  EXPECT_TRUE(app_->busy());
  EXPECT_FALSE(app_->dialog) << "the started task closed the offer";
}

TEST_F(AppTest, TheMainButtonWhileTheGameRunsOnlyTellsSo) {
  make_ready_app();
  world->game_running = true;
  app_->click_main_button();
  EXPECT_EQ(notice(), info_notice("Игра уже запущена",
                                  "Drovnika.exe уже работает. Закройте игру, если хотите проверить или обновить файлы."));
  EXPECT_FALSE(app_->busy());
}

TEST_F(AppTest, TheMainButtonWithoutAFolderOpensTheFolderPromptAndLogsNothing) {
  make_app();
  // Empties the slot first, so the prompt found below was opened by the click and is not left over
  // from the start.
  app_->dialog.reset();
  app_->click_main_button();
  EXPECT_TRUE(dialog_as<ui::dialog::FolderPrompt>());
  EXPECT_FALSE(app_->busy());
  EXPECT_EQ(log(), "");
}

TEST_F(AppTest, TwoQuickClicksStartOneTask) {
  make_ready_app();
  world->task_gate = std::make_shared<Gate>();
  app_->click_main_button();
  // The progress object identifies the task: the same pointer after the second click and the
  // Verify request means that the first task was not replaced.
  const auto first = app_->running_task->progress;
  app_->click_main_button();
  app_->perform_action(ui::action::StartTask{TaskKind::Verify});
  EXPECT_EQ(app_->running_task->progress, first);
  EXPECT_EQ(app_->running_task->kind, TaskKind::Play);
  // The gate has to open before the frames run, or the wait for idle would use up its 10 seconds
  // and fail.
  world->task_gate->open();
  ASSERT_TRUE(frames_until_idle());
  EXPECT_EQ(world->locked(world->tasks).size(), 1u);
}

TEST_F(AppTest, VerifyWhileTheGameRunsOnlyTellsSo) {
  make_ready_app();
  world->game_running = true;
  app_->click_verify();
  EXPECT_EQ(notice(), info_notice("Игра запущена", "Закройте Drovnika.exe, чтобы проверить файлы."));
  EXPECT_FALSE(app_->busy());
}

TEST_F(AppTest, VerifyRunsTheCheckOnlyTask) {
  make_ready_app();
  {
    // The task body reads the outcome on a worker thread, so it is written under the lock. The 4
    // is the count that appears in the notice as "4 проверено".
    std::lock_guard lock(world->m);
    world->task_outcome = outcome::Synced{{4, 0, 0}, false};
  }
  app_->click_verify();
  ASSERT_TRUE(frames_until_idle());
  ASSERT_EQ(world->locked(world->tasks).size(), 1u);
  EXPECT_EQ(world->locked(world->tasks)[0].kind, TaskKind::Verify);
  EXPECT_EQ(notice(), info_notice("Проверка файлов", "Все файлы в порядке (4 проверено)."));
  EXPECT_TRUE(world->games_started.empty());
}

TEST_F(AppTest, OpenFolderShowsTheSystemsErrorWhenItFails) {
  make_ready_app();
  app_->click_open_folder();
  EXPECT_EQ(world->folders_opened, std::vector<fs::path>{game_});
  EXPECT_FALSE(app_->dialog);

  // The default error code means success, which the first click relied on. The system's wording
  // differs between platforms, so the expected text is built with describe_error too.
  world->open_folder_error = platform::access_denied_error();
  app_->click_open_folder();
  EXPECT_EQ(notice(), error_notice("Папка игры", "Не удалось открыть папку: " +
                                                     platform::describe_error(platform::access_denied_error())));
}

TEST_F(AppTest, OpenFolderWithoutAFolderDoesNothing) {
  make_app();
  app_->click_open_folder();
  EXPECT_TRUE(world->folders_opened.empty());
}

TEST_F(AppTest, DialogsOfTheSidePanelDoNotOpenWhileBusy) {
  make_ready_app();
  deliver(ui::message::StatusLoaded{status_with(release("1.2.0")), 0});
  app_->dialog.reset();
  // Each of the four calls below must be ignored while a task runs, the server choice included.
  app_->running_task = ui::RunningTask{world->now, std::make_shared<TaskProgress>(), TaskKind::Play};
  app_->open_registration();
  app_->open_settings();
  app_->open_update_offer();
  app_->select_server(1);
  EXPECT_FALSE(app_->dialog);
  EXPECT_EQ(app_->config.selected, 0u);

  app_->running_task.reset();
  // The release from the status message outlived both the closed dialog and the task, so the offer
  // can be opened again without a new reply.
  app_->open_update_offer();
  EXPECT_TRUE(dialog_as<ui::dialog::UpdateOffer>());
  app_->open_registration();
  EXPECT_EQ(app_->dialog, std::optional<ui::Dialog>(ui::RegistrationDialog{}));
  app_->open_settings();
  EXPECT_EQ(app_->dialog, std::optional<ui::Dialog>(ui::make_settings_form(app_->config, false)));
}

TEST_F(AppTest, PickingAnotherServerSavesAndReloads) {
  make_ready_app();
  app_->select_server(0);
  EXPECT_TRUE(world->saved.empty()) << "the same entry is no change";
  EXPECT_EQ(app_->generation, 0u);
  app_->select_server(1);
  EXPECT_EQ(app_->config.selected, 1u);
  ASSERT_EQ(world->saved.size(), 1u);
  EXPECT_EQ(world->saved[0].selected, 1u);
  EXPECT_EQ(app_->generation, 1u);
  // The list has two servers, so index 7 is out of range and leaves the selection at 1.
  app_->select_server(7);
  EXPECT_EQ(app_->config.selected, 1u);
}

TEST_F(AppTest, AFailedSaveKeepsTheValueAndShowsTheSettingsNotice) {
  make_ready_app();
  // Puts another dialog in the slot, to show that the failure notice takes its place.
  app_->open_registration();
  world->save_result = std::unexpected(LauncherError::other("нет места"));
  app_->select_server(1);
  EXPECT_EQ(app_->config.selected, 1u);
  EXPECT_EQ(notice(), error_notice("Настройки", "Не удалось сохранить настройки: нет места"));
  EXPECT_TRUE(logged("[ERROR] cannot save config: нет места")) << log();
}

TEST_F(AppTest, AFailedSaveAfterAFolderChoiceIsFollowedByTheFolderNotice) {
  make_app();
  world->save_result = std::unexpected(LauncherError::other("нет места"));
  deliver(ui::message::FolderChosen{fs::path("/empty")});
  // The folder notice comes after the save error and takes the only slot, so the log is where the
  // failure can still be seen.
  EXPECT_EQ(notice().title, "Папка выбрана");
  EXPECT_TRUE(logged("[ERROR] cannot save config: нет места"));
}

// How often the window must be minimised and closed after a start with this choice.
struct AfterLaunchCase {
  AfterLaunch after;
  int minimises, closes;
};

TEST_F(AppTest, AStartedGameIsFollowedByTheAfterLaunchChoice) {
  const AfterLaunchCase cases[] = {
      {AfterLaunch::Minimize, 1, 0}, {AfterLaunch::Close, 0, 1}, {AfterLaunch::Nothing, 0, 0}};
  for (const auto& c : cases) {
    // World outlives the App that is rebuilt on each turn, so counts from the previous case would
    // add up.
    world->minimises = world->closes = 0;
    world->games_started.clear();
    Config config = two_servers();
    config.after_launch = c.after;
    make_ready_app(config);
    app_->open_registration();
    app_->launch_game();
    EXPECT_EQ(world->games_started, std::vector<fs::path>{game_});
    EXPECT_EQ(world->minimises, c.minimises);
    EXPECT_EQ(world->closes, c.closes);
    EXPECT_TRUE(dialog_as<ui::RegistrationDialog>()) << "a start leaves the dialog alone";
  }
}

TEST_F(AppTest, TheDetectedFolderIsWhereTheGameStarts) {
  Config c = two_servers();
  c.client_dir = "/configured";
  // The detected folder wins over the configured one. The fake lists no executable in either, so
  // launch_game leaves finding a missing one to start_game.
  make_app(c, fs::path("/portable"));
  app_->launch_game();
  EXPECT_EQ(world->games_started, std::vector<fs::path>{fs::path("/portable")});
}

TEST_F(AppTest, AFailedGameStartIsANoticeAndNothingElse) {
  make_ready_app();
  const char* texts[] = {"Не найден Drovnika.exe в папке «/games/drovnika»",
                         "Не удалось запустить игру: Permission denied"};
  for (const char* text : texts) {
    world->start_result = std::unexpected(LauncherError::other(text));
    app_->launch_game();
    EXPECT_EQ(notice(), error_notice("Запуск игры", text));
    // Neither count can be negative, so a zero sum proves both are zero: the window stays up to
    // show the notice.
    EXPECT_EQ(world->minimises + world->closes, 0);
  }
}

TEST_F(AppTest, LaunchWithoutAFolderDoesNothing) {
  make_app();
  app_->launch_game();
  EXPECT_TRUE(world->games_started.empty());
  // This is the prompt that an App without a folder opens at its start; launch_game leaves it as
  // it was.
  EXPECT_TRUE(dialog_as<ui::dialog::FolderPrompt>());
}

TEST_F(AppTest, PlayWithoutCheckClosesThePromptAndStartsTheGame) {
  make_ready_app();
  // The prompt is placed by hand, so no failed request has to be staged.
  app_->dialog = ui::dialog::OfflinePrompt{"Нет связи"};
  app_->perform_action(ui::action::PlayWithoutCheck{});
  EXPECT_EQ(world->games_started, std::vector<fs::path>{game_});
  EXPECT_FALSE(app_->dialog);
  EXPECT_TRUE(logged("[WARN] starting the game without file check (server offline)")) << log();
  EXPECT_TRUE(world->locked(world->tasks).empty()) << "no file check";
}

TEST_F(AppTest, CloseEmptiesTheSlotAndNoneChangesNothing) {
  make_ready_app();
  app_->dialog = ui::dialog::OfflinePrompt{"Нет связи"};
  app_->perform_action(ui::action::None{});
  EXPECT_TRUE(dialog_as<ui::dialog::OfflinePrompt>());
  app_->perform_action(ui::action::Close{});
  EXPECT_FALSE(app_->dialog);
  EXPECT_TRUE(world->games_started.empty());
}

// The fake's default result is success. Closing depends on it: the next test makes the restart
// fail and expects no close.
TEST_F(AppTest, RestartClosesTheWindowWhenTheNewCopyStarted) {
  make_ready_app();
  app_->dialog = ui::dialog::RestartPrompt{"1.2.0"};
  app_->perform_action(ui::action::Restart{});
  EXPECT_EQ(world->restarts, 1);
  EXPECT_EQ(world->closes, 1);
}

TEST_F(AppTest, AFailedRestartShowsItsTextAndKeepsRunning) {
  make_ready_app();
  const char* texts[] = {"No such file or directory", "Не удалось перезапустить лаунчер: Permission denied"};
  for (const char* text : texts) {
    // The notice of the previous turn took the slot, so the prompt is put back. The error text
    // must reach the notice unchanged, with nothing added in front.
    app_->dialog = ui::dialog::RestartPrompt{"1.2.0"};
    world->restart_result = std::unexpected(std::string(text));
    app_->perform_action(ui::action::Restart{});
    EXPECT_EQ(notice(), error_notice("Перезапуск", text));
  }
  EXPECT_EQ(world->restarts, 2);
  EXPECT_EQ(world->closes, 0);
}

TEST_F(AppTest, SaveSettingsOnlyActsOnAnOpenSettingsDialog) {
  make_ready_app();
  app_->open_registration();
  // The values to save come from the open settings form; with another dialog in the slot there is
  // nothing to save and the request is dropped.
  app_->perform_action(ui::action::SaveSettings{});
  EXPECT_TRUE(dialog_as<ui::RegistrationDialog>());
  EXPECT_TRUE(world->saved.empty());
}

TEST_F(AppTest, SavedSettingsCloseTheDialogAndReloadOnlyForAnotherServer) {
  make_ready_app();
  app_->open_settings();
  // Edits the open form in place, as the user would. The value 40 is over the limit and is saved
  // as 16, not refused.
  std::get<ui::SettingsForm>(*app_->dialog).download_threads = 40;
  app_->perform_action(ui::action::SaveSettings{});
  EXPECT_FALSE(app_->dialog);
  ASSERT_EQ(world->saved.size(), 1u);
  EXPECT_EQ(world->saved[0].download_threads, 16u);
  EXPECT_EQ(app_->generation, 0u) << "no reload";

  app_->open_settings();
  std::get<ui::SettingsForm>(*app_->dialog).selected = 1;
  app_->perform_action(ui::action::SaveSettings{});
  EXPECT_EQ(world->saved.size(), 2u);
  EXPECT_EQ(app_->config.selected, 1u);
  EXPECT_EQ(app_->generation, 1u) << "status and news reload";
}

TEST_F(AppTest, InvalidSettingsStayOpenWithTheirError) {
  make_ready_app();
  app_->open_settings();
  std::get<ui::SettingsForm>(*app_->dialog).servers[1].api_base = "localhost:8080";
  app_->perform_action(ui::action::SaveSettings{});
  const auto* form = dialog_as<ui::SettingsForm>();
  ASSERT_TRUE(form);
  ASSERT_TRUE(form->error);
  EXPECT_EQ(form->error->rfind("Тест: ", 0), 0u) << *form->error;
  EXPECT_TRUE(world->saved.empty());
  // Compares the whole configuration with a rebuilt one, so no part of the refused form may have
  // reached it. The folder is the one make_ready_app sets.
  EXPECT_EQ(app_->config, [] {
    Config c = two_servers();
    c.client_dir = "/games/drovnika";
    return c;
  }());
}

// Unlike invalid input, a failed write does not keep the form open. The new server is in use all
// the same, so the reload still happens.
TEST_F(AppTest, AFailedSettingsSaveReplacesTheDialogWithItsNotice) {
  make_ready_app();
  app_->open_settings();
  std::get<ui::SettingsForm>(*app_->dialog).selected = 1;
  world->save_result = std::unexpected(LauncherError::other("нет места"));
  app_->perform_action(ui::action::SaveSettings{});
  EXPECT_EQ(notice(), error_notice("Настройки", "Не удалось сохранить настройки: нет места"));
  EXPECT_EQ(app_->config.selected, 1u) << "the new values stay in memory";
  EXPECT_EQ(app_->generation, 1u);
}

TEST_F(AppTest, FreeSpaceOfTheGameFolderWhenItCanBeTold) {
  make_ready_app();
  EXPECT_EQ(app_->game_folder_free_space(), std::uint64_t{5} << 30);
  // An error must give no value, not 0, which would read as a full disk.
  world->free_space = std::unexpected(platform::access_denied_error());
  EXPECT_EQ(app_->game_folder_free_space(), std::nullopt);
  make_app();
  // Replaces the error with a valid size, so the missing folder is the one reason left for an
  // empty answer.
  world->free_space = 1;
  EXPECT_EQ(app_->game_folder_free_space(), std::nullopt) << "no game folder";
}

// Checks that the services are set without calling them, so no game or file manager starts. A
// service added to AppServices has to be added to this list by hand.
TEST(DefaultServices, EveryServiceIsWired) {
  const ui::AppServices s = ui::default_services();
  EXPECT_TRUE(s.now && s.status_job && s.news_job && s.register_job && s.folder_job && s.task_body &&
              s.start_game && s.is_game_running && s.client_exe_exists && s.install_unfinished && s.open_folder &&
              s.free_space && s.restart_launcher && s.save_config_file);
}

}  // namespace
}  // namespace velmora::apptest
