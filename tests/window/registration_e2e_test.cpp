// Registration through the window: the form filled by clicks and typing, a
// nickname the server refuses, a request held in flight by a slow server
// (Escape must not close the dialog then), and an account created.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "window/window_fixture.h"

namespace velmora::window_testing {
namespace {

constexpr const char* kErrorText = "FF6B60";

class RegistrationWindow : public LauncherWindow {
 protected:
  // The four text fields of the form, top down: the column 400 into the
  // content crosses the fields (340 wide, right of the labels) and nothing
  // else of that colour.
  std::vector<Point> form_fields() const {
    const auto left = dialog_left();
    if (!left) return {};
    return text_fields(*left + 1 + 18 + 400);
  }

  // Some text in the error colour inside the dialog: with valid fields,
  // only the server's refusal shows in it.
  bool error_text_shown() const {
    const auto left = dialog_left();
    if (!left) return false;
    const auto area = pixels(*left, 60, 1000 - 2 * *left, 520);
    return std::any_of(area.begin(), area.end(), [](const std::string& c) { return near(c, kErrorText, 8); });
  }

  // The submit button shows in accent again: no request in flight.
  bool idle_form() const {
    const auto buttons = dialog_buttons();
    return buttons.size() == 2;
  }
};

TEST_F(RegistrationWindow, RefusedNicknameKeepsTheFormAndASlowRequestCannotBeDismissed) {
  auto launcher = start_and_wait();
  ASSERT_TRUE(launcher);
  // Another player already has this nickname.
  ASSERT_TRUE(server().register_account("other@example.com", "taken_nick", "secret_1"));

  click(kRegistrationButton);
  ASSERT_TRUE(eventually([&] { return dialog_shown(); }, kDeadline)) << log();
  std::vector<Point> fields;
  ASSERT_TRUE(eventually([&] { return (fields = form_fields()).size() == 4; }, kDeadline))
      << "text fields found: " << fields.size();
  fill(fields[0], "player@example.com");
  fill(fields[1], "taken_nick");
  fill(fields[2], "secret_1");
  fill(fields[3], "secret_1");
  shot("filled");

  click_dialog_button(0);
  const bool sent = eventually([&] { return server().count("/api/v1/register") == 2; }, kDeadline);
  if (!sent) shot("not-sent");
  ASSERT_TRUE(sent) << log();
  ASSERT_TRUE(eventually([&] { return error_text_shown() && idle_form(); }, kDeadline));
  shot("refused");
  EXPECT_TRUE(dialog_shown());
  EXPECT_FALSE(logged("registered account")) << log();

  // "Отмена", and a fresh form with a free nickname, answered slowly: with
  // Escape held while the reply trickles in, the dialog stays open, so the
  // result reaches it and is logged.
  click_dialog_button(1);
  ASSERT_TRUE(eventually([&] { return no_dialog(); }, kDeadline));
  server().add_fault({{"path", "/api/v1/register"}, {"kind", "trickle"}, {"bytes", 1}, {"interval_ms", 250}});
  click(kRegistrationButton);
  ASSERT_TRUE(eventually([&] { return (fields = form_fields()).size() == 4; }, kDeadline));
  fill(fields[0], "player@example.com");
  fill(fields[1], "free_nick");
  fill(fields[2], "secret_1");
  fill(fields[3], "secret_1");
  click_dialog_button(0);
  ASSERT_TRUE(eventually([&] { return server().count("/api/v1/register") == 3; }, kDeadline)) << log();
  hold_key("Escape");
  shot("sending");
  EXPECT_TRUE(dialog_shown());
  EXPECT_FALSE(idle_form());
  ASSERT_TRUE(eventually_logged("registered account free_nick")) << log();
  release_key("Escape");
  // The success view stays until "Готово".
  EXPECT_TRUE(dialog_shown());
  shot("registered");
  click_dialog_button(0);
  EXPECT_TRUE(eventually([&] { return no_dialog(); }, kDeadline));
  close_and_expect_exit(*launcher);
}

}  // namespace
}  // namespace velmora::window_testing
