/*
 * Checks the registration form and moves its dialog through the steps of a request.
 * submit_registration validates the fields, marks the dialog as sending and returns the data to
 * send; apply_registration_result later ends that state with either a server error or a success.
 * The sending flag links the two: while it is set, further submits are ignored. The field checks
 * are pure and give one message for the first rule broken.
 */
#include "ui/app/registration.h"

#include <algorithm>

#include "logging/logging.h"
#include "text/text.h"

namespace velmora::ui {

namespace {

bool is_ascii_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

bool is_name_char(char c) { return is_ascii_alnum(c) || c == '_'; }

bool is_email_char(char c) {
  return is_ascii_alnum(c) || c == '.' || c == '_' || c == '-' || c == '+' || c == '@';
}

// Characters of UTF-8 text: every byte that does not continue a sequence.
std::size_t char_count(std::string_view s) {
  // Continuation bytes have the form 10xxxxxx, which the mask 0xC0 reduces to 0x80. "я" is two
  // bytes, one of them a continuation, and counts as one.
  return static_cast<std::size_t>(
      std::count_if(s.begin(), s.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// The domain after the "@": at least one dot, every label non-empty and not
// starting or ending with "-".
bool is_valid_domain(std::string_view domain) {
  // The loop alone would accept a single label such as "localhost", so the dot is required up
  // front.
  if (domain.find('.') == std::string_view::npos) return false;
  while (true) {
    const std::size_t dot = domain.find('.');
    const std::string_view label = domain.substr(0, dot);
    // The empty test must come first, as front() and back() are undefined on an empty view. It
    // also rejects "a..b" and a trailing dot, which leaves an empty last label.
    if (label.empty() || label.front() == '-' || label.back() == '-') return false;
    if (dot == std::string_view::npos) return true;
    domain.remove_prefix(dot + 1);
  }
}

bool has_valid_structure(std::string_view email) {
  const std::size_t at = email.find('@');
  if (at == std::string_view::npos) return false;
  const std::string_view local = email.substr(0, at);
  const std::string_view domain = email.substr(at + 1);
  // local.empty() has to precede local.back() for the same reason; it rejects "@example.com".
  if (local.empty() || local.back() == '.' || email.front() == '.') return false;
  // is_email_char lets "@" through at any position, so a second one is caught here.
  if (domain.find('@') != std::string_view::npos) return false;
  return is_valid_domain(domain);
}

std::optional<std::string> email_error(std::string_view typed) {
  const std::string_view email = text::trim_white_space(typed);
  if (email.empty()) return "Введите e-mail";
  if (email.size() > kEmailLimit) return "E-mail не должен быть длиннее 64 символов";
  if (!std::all_of(email.begin(), email.end(), is_email_char))
    return "E-mail может содержать только латинские буквы, цифры и символы . _ - + @";
  if (!has_valid_structure(email)) return std::string("Некорректный e-mail (пример: ") + kExampleEmail + ")";
  return std::nullopt;
}

std::optional<std::string> nickname_error(std::string_view typed) {
  const std::string_view nickname = text::trim_white_space(typed);
  const std::size_t n = char_count(nickname);
  // Length is tested before the character set: "Оля" is three characters in six bytes, passes here
  // and gets the message about Latin letters. An empty nickname gets the length message.
  if (n < 3 || n > kNicknameLimit) return "Никнейм: от 3 до 24 символов";
  if (!std::all_of(nickname.begin(), nickname.end(), is_name_char)) return "Никнейм: только латинские буквы, цифры и _";
  return std::nullopt;
}

// Unlike the other fields the password is not trimmed, so a space at either end counts towards the
// length and then fails the character test.
std::optional<std::string> password_error(std::string_view password) {
  const std::size_t n = char_count(password);
  if (n < 6 || n > kPasswordLimit) return "Пароль: от 6 до 32 символов";
  if (!std::all_of(password.begin(), password.end(), is_name_char))
    return "Пароль: только латинские буквы, цифры и _ (игра не принимает другие символы)";
  return std::nullopt;
}

}  // namespace

std::vector<FieldError> validate_registration(std::string_view email, std::string_view nickname,
                                              std::string_view password, std::string_view password_repeat) {
  std::vector<FieldError> errors;
  if (auto e = email_error(email)) errors.push_back({RegField::Email, std::move(*e)});
  if (auto e = nickname_error(nickname)) errors.push_back({RegField::Nickname, std::move(*e)});
  if (auto e = password_error(password)) errors.push_back({RegField::Password, std::move(*e)});
  // Compared even when the password itself was refused, so both messages can appear. Two empty
  // fields match and give only the password's message.
  if (password_repeat != password) errors.push_back({RegField::PasswordRepeat, "Пароли не совпадают"});
  return errors;
}

std::optional<Submission> submit_registration(RegistrationDialog& dialog) {
  // A second click during a request leaves the dialog untouched and sends nothing.
  if (dialog.sending) return std::nullopt;
  dialog.attempted = true;
  // Cleared before validation, so the last request's error disappears even when the new input is
  // refused locally.
  dialog.server_error.reset();
  if (!validate_registration(dialog.email, dialog.nickname, dialog.password, dialog.password_repeat).empty())
    return std::nullopt;
  // Set only when a Submission is returned. The caller must see to it that
  // apply_registration_result follows, or the dialog stays locked against both submitting and
  // dismissal.
  dialog.sending = true;
  return Submission{std::string(text::trim_white_space(dialog.email)),
                    std::string(text::trim_white_space(dialog.nickname)), dialog.password};
}

void apply_registration_result(RegistrationDialog& dialog, const std::expected<std::string, std::string>& result) {
  // Reset ahead of the branch because both outcomes end the request; after a failure the user can
  // submit again.
  dialog.sending = false;
  if (!result) {
    // The typed fields, passwords included, are kept for another attempt.
    dialog.server_error = result.error();
    return;
  }
  logging::info(logging::target::kDialogs, "registered account " + *result);
  // The e-mail is trimmed just as it was for the submission, while the nickname is the one the
  // reply gave.
  dialog.success = std::make_pair(std::string(text::trim_white_space(dialog.email)), *result);
  dialog.password.clear();
  dialog.password_repeat.clear();
}

}  // namespace velmora::ui
