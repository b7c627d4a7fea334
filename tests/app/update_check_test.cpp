// The launcher update check that runs on every successful status.
#include "app/app_fixture.h"

namespace velmora::apptest {
namespace {

using ui::message::StatusLoaded;

// Every test starts from a ready app and feeds it launcher releases inside StatusLoaded messages.
// announce() reads app_->generation at the moment of the call, so an announcement made after
// reset_server_state() carries the number that is current then.
class UpdateCheck : public AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    make_ready_app();
  }
  void announce(std::optional<api::LauncherInfo> launcher) {
    deliver(StatusLoaded{status_with(std::move(launcher)), app_->generation});
  }
  // Null unless the open dialog is an update offer, so tests assert it before they dereference it.
  const ui::dialog::UpdateOffer* offer() const { return dialog_as<ui::dialog::UpdateOffer>(); }
};

TEST_F(UpdateCheck, TheSameReleaseIsOfferedOncePerRun) {
  announce(release("1.2.0"));
  ASSERT_TRUE(offer());
  EXPECT_EQ(offer()->release, release("1.2.0"));
  EXPECT_EQ(app_->pending_update, release("1.2.0"));
  EXPECT_TRUE(logged("[INFO] launcher update 1.2.0 available (required: false)")) << log();
  // Closing removes the dialog but not pending_update. Without this step the dialog of the first
  // offer would still be open and the check after the second announcement would fail.
  app_->perform_action(ui::action::Close{});
  announce(release("1.2.0"));
  EXPECT_FALSE(app_->dialog);
  EXPECT_EQ(app_->pending_update, release("1.2.0"));
}

TEST_F(UpdateCheck, ADifferentNewerReleaseIsOfferedAgain) {
  announce(release("1.2.0"));
  app_->perform_action(ui::action::Close{});
  announce(release("1.3.0", true));
  ASSERT_TRUE(offer());
  EXPECT_EQ(offer()->release.latest, "1.3.0");
  EXPECT_TRUE(logged("[INFO] launcher update 1.3.0 available (required: true)"));
}

TEST_F(UpdateCheck, AReleaseAlreadyPendingIsNotReofferedWhenItBecomesRequired) {
  announce(release("1.2.0"));
  app_->perform_action(ui::action::Close{});
  // Same version, only the required flag differs: the stored release is updated but the dialog
  // stays shut.
  announce(release("1.2.0", true));
  EXPECT_FALSE(app_->dialog);
  EXPECT_EQ(app_->pending_update, release("1.2.0", true)) << "the pending release is replaced";
  app_->click_main_button();
  ASSERT_TRUE(offer()) << "the main button opens a required offer";
  EXPECT_TRUE(offer()->release.required);
}

TEST_F(UpdateCheck, ASkippedReleaseIsOnlyOfferedWhenRequired) {
  app_->config.skipped_update = "1.2.0";
  announce(release("1.2.0"));
  EXPECT_FALSE(app_->dialog);
  EXPECT_EQ(app_->pending_update, release("1.2.0")) << "the side panel still shows it";

  // The reset is needed because 1.2.0 is already pending by now, and a pending release is not
  // offered again merely for becoming required.
  app_->reset_server_state();
  announce(release("1.2.0", true));
  ASSERT_TRUE(offer()) << "skipped earlier, required now";

  app_->perform_action(ui::action::Close{});
  app_->reset_server_state();
  announce(release("1.2.1"));
  EXPECT_TRUE(offer()) << "another version than the skipped one";
}

TEST_F(UpdateCheck, AfterAServerSwitchTheSameReleaseIsOfferedAgain) {
  announce(release("1.2.0"));
  app_->perform_action(ui::action::Close{});
  app_->reset_server_state();
  announce(release("1.2.0"));
  EXPECT_TRUE(offer());
}

TEST_F(UpdateCheck, AStagedUpdateEndsAllOffersOfTheRun) {
  announce(release("1.2.0"));
  // The self-update is planted by hand, with no worker behind it, so that the TaskFinished message
  // has a task to end.
  app_->running_task = ui::RunningTask{world->now, std::make_shared<TaskProgress>(), TaskKind::SelfUpdate};
  deliver(ui::message::TaskFinished{outcome::UpdateStaged{"1.2.0"}});
  EXPECT_EQ(app_->staged_version, "1.2.0");
  EXPECT_FALSE(app_->pending_update);
  ASSERT_TRUE(dialog_as<ui::dialog::RestartPrompt>());
  // With the restart prompt closed, no other dialog is left that could hold back the next offer.
  app_->perform_action(ui::action::Close{});

  announce(release("2.0.0", true));
  EXPECT_FALSE(app_->dialog);
  EXPECT_FALSE(app_->pending_update) << "not even a newer one";
  announce(std::nullopt);
  EXPECT_FALSE(app_->pending_update);
}

TEST_F(UpdateCheck, NotOfferedOverAnotherDialogOrWhileATaskRuns) {
  app_->open_settings();
  announce(release("1.2.0"));
  EXPECT_TRUE(dialog_as<ui::SettingsForm>());
  EXPECT_EQ(app_->pending_update, release("1.2.0"));

  // Drops the settings form directly, so the running task alone stands in the way of the second
  // offer.
  app_->dialog.reset();
  app_->running_task = ui::RunningTask{world->now, std::make_shared<TaskProgress>(), TaskKind::Play};
  // A version not announced before, so the once-per-run rule cannot be what keeps the dialog shut.
  announce(release("1.3.0"));
  EXPECT_FALSE(app_->dialog);
  EXPECT_EQ(app_->pending_update, release("1.3.0"));
}

TEST_F(UpdateCheck, AnInvalidReleaseClearsThePendingOne) {
  // These three copies are each spoiled in one field, so a failure points at one check.
  auto blank_link = release("1.3.0");
  blank_link.url = "  ";
  auto short_digest = release("1.3.0");
  short_digest.sha256 = std::string(63, 'a');
  auto bad_version = release("1.3");
  bad_version.latest = "1.3.beta";
  const std::optional<api::LauncherInfo> invalid[] = {std::nullopt, release("1.0.0"), release("0.9.0"), blank_link,
                                                      short_digest, bad_version};
  for (const auto& launcher : invalid) {
    // The invalid release of the previous round cleared pending_update, so each round first puts a
    // valid one back.
    announce(release("1.2.0"));
    app_->dialog.reset();
    ASSERT_TRUE(app_->pending_update);
    announce(launcher);
    EXPECT_FALSE(app_->pending_update) << (launcher ? launcher->latest : "none");
    EXPECT_FALSE(app_->dialog);
  }
}

TEST_F(UpdateCheck, AFailedStatusLeavesThePendingReleaseAlone) {
  announce(release("1.2.0"));
  // A failed status carries no word about releases, unlike a successful one without launcher info,
  // which clears the pending release.
  deliver(StatusLoaded{std::unexpected(std::string("нет связи")), app_->generation});
  EXPECT_EQ(app_->pending_update, release("1.2.0"));
}

TEST_F(UpdateCheck, SkipVersionStoresItClosesAndSaves) {
  announce(release("1.2.0"));
  app_->perform_action(ui::action::SkipVersion{"1.2.0"});
  EXPECT_FALSE(app_->dialog);
  EXPECT_EQ(app_->config.skipped_update, "1.2.0");
  ASSERT_EQ(world->saved.size(), 1u);
  EXPECT_EQ(world->saved[0].skipped_update, "1.2.0");
  EXPECT_EQ(app_->pending_update, release("1.2.0")) << "the update card stays";
}

}  // namespace
}  // namespace velmora::apptest
