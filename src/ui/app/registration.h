// The registration dialog's state and rules: the local validation of the
// four fields, the submit step and how a request's result changes the
// dialog. Pure functions; no drawing, no network.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velmora::ui {

// The example address of the e-mail hint and of the example-address message.
inline constexpr const char* kExampleEmail = "player@example.com";

struct RegistrationDialog {
  std::string email;
  std::string nickname;
  std::string password;
  std::string password_repeat;
  bool show_password = false;
  bool attempted = false;
  bool sending = false;
  std::optional<std::string> server_error;
  std::optional<std::pair<std::string, std::string>> success;  // (e-mail, nickname)
  friend bool operator==(const RegistrationDialog&, const RegistrationDialog&) = default;
};

enum class RegField { Email, Nickname, Password, PasswordRepeat };

struct FieldError {
  RegField field;
  std::string message;
  friend bool operator==(const FieldError&, const FieldError&) = default;
};

// Character limits of the four input fields (characters, not bytes).
inline constexpr std::size_t kEmailLimit = 64;
inline constexpr std::size_t kNicknameLimit = 24;
inline constexpr std::size_t kPasswordLimit = 32;

// At most one message per field, in field order; empty when acceptable.
std::vector<FieldError> validate_registration(std::string_view email, std::string_view nickname,
                                              std::string_view password, std::string_view password_repeat);

// What a submit click passes on: e-mail and nickname trimmed, password as typed.
struct Submission {
  std::string email;
  std::string nickname;
  std::string password;
};

// The submit click: sets attempted, clears the server error, validates; when
// the input is acceptable sets sending and returns what to send. Nothing
// while a request is in flight.
std::optional<Submission> submit_registration(RegistrationDialog& dialog);

// Applies a finished request (the account's nickname, or the text for the
// user) to an open dialog; writes "registered account {nickname}" on success.
void apply_registration_result(RegistrationDialog& dialog, const std::expected<std::string, std::string>& result);

}  // namespace velmora::ui
