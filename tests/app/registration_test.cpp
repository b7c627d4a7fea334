/*
 * Checks registration from field validation to the handling of the server's answer. Validation
 * gives at most one message per field, in field order. Submitting runs it, marks the dialog as
 * sending and hands back the cleaned values; the result then ends the sending state and leaves
 * either a server error or a success. The dialog carries all of this state, so the result tests
 * submit first and apply the answer afterwards.
 */
#include "ui/app/registration.h"

#include <gtest/gtest.h>

#include "logging/logging.h"
#include "support/fixtures.h"

namespace velmora::ui {
namespace {

const std::string kBadEmail = "Некорректный e-mail (пример: player@example.com)";
const std::string kEmailChars = "E-mail может содержать только латинские буквы, цифры и символы . _ - + @";
const std::string kEmailLength = "E-mail не должен быть длиннее 64 символов";
const std::string kNickLength = "Никнейм: от 3 до 24 символов";
const std::string kNickChars = "Никнейм: только латинские буквы, цифры и _";
const std::string kPassLength = "Пароль: от 6 до 32 символов";
const std::string kPassChars = "Пароль: только латинские буквы, цифры и _ (игра не принимает другие символы)";

// Takes a string rather than a char because "ж" is two bytes in UTF-8. Repeating it 20 times gives
// 20 characters in 40 bytes, which tells a limit on characters from one on bytes.
std::string repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// The message of one field for an input that is otherwise acceptable.
std::optional<std::string> message_for(RegField field, const std::string& value) {
  // All four defaults pass validation, so an error can only come from the value under test.
  std::string email = "player@example.com", nick = "Hero_1", pass = "secret_1", again = "secret_1";
  switch (field) {
    case RegField::Email: email = value; break;
    case RegField::Nickname: nick = value; break;
    // Both password fields change together; otherwise each password case would also report a
    // mismatch and break the limit of one error below.
    case RegField::Password: pass = again = value; break;
    case RegField::PasswordRepeat: again = value; break;
  }
  const auto errors = validate_registration(email, nick, pass, again);
  // A value that breaks several rules must still give a single message, that of the first rule it
  // fails.
  EXPECT_LE(errors.size(), 1u) << value;
  if (errors.empty()) return std::nullopt;
  EXPECT_EQ(errors[0].field, field) << value;
  return errors[0].message;
}

struct FieldCase {
  RegField field;
  std::string value;
  std::optional<std::string> message;
};

TEST(ValidateRegistration, EachFieldsRulesInOrder) {
  const FieldCase cases[] = {
      // E-mail.
      {RegField::Email, "a@b.co", std::nullopt},
      {RegField::Email, "  first.last+tag@mail-host.example.org\t", std::nullopt},
      {RegField::Email, "", "Введите e-mail"},
      {RegField::Email, "   ", "Введите e-mail"},
      {RegField::Email, repeat("a", 52) + "@example.com", std::nullopt},  // exactly 64 bytes
      {RegField::Email, repeat("a", 53) + "@example.com", kEmailLength},  // 65 bytes
      {RegField::Email, repeat("ж", 40), kEmailLength},                   // 40 letters, 80 bytes
      {RegField::Email, "игрок@example.com", kEmailChars},
      {RegField::Email, "pla yer@example.com", kEmailChars},
      {RegField::Email, "player@exa\x01mple.com", kEmailChars},
      {RegField::Email, "player!@example.com", kEmailChars},
      {RegField::Email, "a@b@example.com", kBadEmail},
      {RegField::Email, "player@localhost", kBadEmail},
      {RegField::Email, "player@-example.com", kBadEmail},
      {RegField::Email, "player@example-.com", kBadEmail},
      {RegField::Email, "player@example..com", kBadEmail},
      {RegField::Email, "player@example.com.", kBadEmail},
      {RegField::Email, "player@.example.com", kBadEmail},
      {RegField::Email, "player.@example.com", kBadEmail},
      {RegField::Email, ".player@example.com", kBadEmail},
      {RegField::Email, "@example.com", kBadEmail},
      {RegField::Email, "player", kBadEmail},
      {RegField::Email, "player@", kBadEmail},
      // Nickname: characters, not bytes.
      {RegField::Nickname, "abc", std::nullopt},
      {RegField::Nickname, "  Hero_1  ", std::nullopt},
      {RegField::Nickname, repeat("a", 24), std::nullopt},
      {RegField::Nickname, "ab", kNickLength},
      {RegField::Nickname, "  ab  ", kNickLength},
      {RegField::Nickname, repeat("a", 25), kNickLength},
      {RegField::Nickname, "жж", kNickLength},
      {RegField::Nickname, "жжжжж", kNickChars},
      {RegField::Nickname, repeat("ж", 20), kNickChars},  // 40 bytes, 20 characters
      {RegField::Nickname, "Hero-1", kNickChars},
      {RegField::Nickname, "He ro", kNickChars},
      // Password: not trimmed.
      {RegField::Password, "secret", std::nullopt},
      {RegField::Password, repeat("a", 32), std::nullopt},
      {RegField::Password, "short", kPassLength},
      {RegField::Password, repeat("a", 33), kPassLength},
      {RegField::Password, "пароль", kPassChars},   // 6 characters, 12 bytes
      {RegField::Password, "пар", kPassLength},     // 3 characters, 6 bytes
      {RegField::Password, " secret", kPassChars},
      {RegField::Password, "secret!", kPassChars},
      // Repeat: exact comparison.
      {RegField::PasswordRepeat, "secret_1 ", "Пароли не совпадают"},
      {RegField::PasswordRepeat, "Secret_1", "Пароли не совпадают"},
  };
  for (const auto& c : cases) EXPECT_EQ(message_for(c.field, c.value), c.message) << c.value;
}

TEST(ValidateRegistration, AllFieldsEmptyGivesThreeMessagesInFieldOrder) {
  // The empty repeat equals the empty password, so no mismatch is reported and three messages come
  // back instead of four.
  const auto errors = validate_registration("", "", "", "");
  const std::vector<FieldError> expected = {
      {RegField::Email, "Введите e-mail"}, {RegField::Nickname, kNickLength}, {RegField::Password, kPassLength}};
  EXPECT_EQ(errors, expected);
}

TEST(ValidateRegistration, EveryFieldReportsAtOnce) {
  // Each value fails its own field: "x" has no @, "ж" is one character, "ab cd" has five and
  // "abcd" differs from it. "ж" and "ab cd" also hold forbidden characters, but length is checked
  // first.
  const auto errors = validate_registration("x", "ж", "ab cd", "abcd");
  // Must be an ASSERT, since the lines below index up to errors[3].
  ASSERT_EQ(errors.size(), 4u);
  EXPECT_EQ(errors[0], (FieldError{RegField::Email, kBadEmail}));
  EXPECT_EQ(errors[1], (FieldError{RegField::Nickname, kNickLength}));
  EXPECT_EQ(errors[2], (FieldError{RegField::Password, kPassLength}));
  EXPECT_EQ(errors[3], (FieldError{RegField::PasswordRepeat, "Пароли не совпадают"}));
}

// A form that passes validation. The blanks around the address and nickname are deliberate: they
// let the tests tell the typed value from the trimmed one.
RegistrationDialog filled() {
  RegistrationDialog d;
  d.email = "  player@example.com ";
  d.nickname = " Hero_1 ";
  d.password = "secret_1";
  d.password_repeat = "secret_1";
  return d;
}

TEST(SubmitRegistration, InvalidInputSendsNothingButShowsTheMessages) {
  // The fields of a new dialog are empty and therefore invalid. An old server error is cleared
  // even though nothing is sent, so it does not stand next to the field messages.
  RegistrationDialog d;
  d.server_error = "Сервер отклонил регистрацию";
  EXPECT_FALSE(submit_registration(d));
  EXPECT_TRUE(d.attempted);
  EXPECT_FALSE(d.sending);
  EXPECT_FALSE(d.server_error);
}

TEST(SubmitRegistration, SendsTrimmedAddressAndNicknameAndThePasswordAsTyped) {
  RegistrationDialog d = filled();
  d.password = d.password_repeat = "secret_2";
  auto sent = submit_registration(d);
  ASSERT_TRUE(sent);
  EXPECT_EQ(sent->email, "player@example.com");
  EXPECT_EQ(sent->nickname, "Hero_1");
  EXPECT_EQ(sent->password, "secret_2");
  EXPECT_TRUE(d.sending);
  // Trimming applies to the returned request only; the dialog's own field is not rewritten.
  EXPECT_EQ(d.email, "  player@example.com ") << "the fields stay as typed";
}

TEST(SubmitRegistration, NothingWhileARequestIsInFlight) {
  // The form is valid, so only the sending flag can stop it. That check comes before any other
  // change: attempted stays false and the old error stays in place.
  RegistrationDialog d = filled();
  d.sending = true;
  d.server_error = "old";
  EXPECT_FALSE(submit_registration(d));
  EXPECT_FALSE(d.attempted);
  EXPECT_EQ(d.server_error, "old");
}

// GoogleTest builds a new fixture object for each test, so each one logs into its own temporary
// directory. That is what makes the check for an absent log line meaningful: a line from another
// test cannot be in the file.
class RegistrationResult : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(logging::install_file_logger(dir_.path() / "launcher.log")); }
  std::string log() const { return fixtures::read_file(dir_.path() / "launcher.log"); }
  fixtures::TempDir dir_;
};

TEST_F(RegistrationResult, ARefusalKeepsTheFieldsAndShowsTheText) {
  RegistrationDialog d = filled();
  ASSERT_TRUE(submit_registration(d));
  // The error side of the result becomes server_error word for word. Both passwords survive, so
  // the user can correct the address and send again without retyping them.
  apply_registration_result(d, std::unexpected(std::string("Этот e-mail уже зарегистрирован")));
  EXPECT_FALSE(d.sending);
  EXPECT_EQ(d.server_error, "Этот e-mail уже зарегистрирован");
  EXPECT_EQ(d.password, "secret_1");
  EXPECT_EQ(d.password_repeat, "secret_1");
  EXPECT_FALSE(d.success);
  EXPECT_EQ(log().find("registered account"), std::string::npos);
}

TEST_F(RegistrationResult, SuccessShowsTheTrimmedAddressAndTheServersNicknameAndEmptiesThePasswords) {
  RegistrationDialog d = filled();
  ASSERT_TRUE(submit_registration(d));
  // The server's nickname differs from the typed Hero_1 on purpose, to show which of the two ends
  // up in success. The address comes from the dialog's field, trimmed.
  apply_registration_result(d, std::string("Hero_One"));
  EXPECT_FALSE(d.sending);
  ASSERT_TRUE(d.success);
  EXPECT_EQ(*d.success, std::make_pair(std::string("player@example.com"), std::string("Hero_One")));
  EXPECT_EQ(d.password, "");
  EXPECT_EQ(d.password_repeat, "");
  // The newline in the searched text pins the end of the line: nothing, such as the address,
  // follows the nickname.
  EXPECT_NE(log().find("[INFO] registered account Hero_One\n"), std::string::npos) << log();
}

}  // namespace
}  // namespace velmora::ui
