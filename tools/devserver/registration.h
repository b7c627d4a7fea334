// Account registration as the dev server does it: the launcher's own form
// rules checked once more on the server side, and accounts kept in memory
// for the life of the process.
#pragma once

#include <expected>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>

namespace velmora::devserver {

// The error code for the first field that breaks the registration form rules
// ("invalid_email", "invalid_nickname", "invalid_password"), or none. The
// e-mail and nickname are judged trimmed of blanks, the password as given.
std::optional<std::string> registration_error(std::string_view email, std::string_view nickname,
                                              std::string_view password);

struct Refusal {
  int status = 400;  // 400 for invalid input, 409 for a taken e-mail or nickname
  std::string code;
};

// Registered accounts. E-mails are unique regardless of letter case,
// nicknames exactly as written. Safe to share between threads.
class AccountStore {
 public:
  // Registers an account; the result is the nickname it got (trimmed).
  std::expected<std::string, Refusal> register_account(std::string_view email, std::string_view nickname,
                                                       std::string_view password);

 private:
  std::mutex mutex_;
  std::unordered_set<std::string> emails_;  // lower-cased
  std::unordered_set<std::string> nicknames_;
};

}  // namespace velmora::devserver
