#include "registration.h"

namespace velmora::devserver {
namespace {

bool is_ascii_alnum(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

std::string_view trim(std::string_view text) {
  constexpr std::string_view kBlanks = " \t\r\n\f\v";
  auto first = text.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kBlanks) - first + 1);
}

// Characters (code points) of UTF-8 text: every byte that does not continue
// a sequence starts one.
std::size_t char_count(std::string_view text) {
  std::size_t count = 0;
  for (unsigned char c : text) count += (c & 0xC0) != 0x80;
  return count;
}

bool only_name_chars(std::string_view text) {
  for (char c : text) {
    if (!is_ascii_alnum(c) && c != '_') return false;
  }
  return true;
}

bool email_valid(std::string_view email) {
  if (email.empty() || email.size() > 64) return false;
  for (char c : email) {
    if (!is_ascii_alnum(c) && c != '.' && c != '_' && c != '-' && c != '+' && c != '@') return false;
  }
  auto at = email.find('@');
  if (at == std::string_view::npos || at == 0 || email[at - 1] == '.' || email.front() == '.') return false;
  std::string_view domain = email.substr(at + 1);
  if (domain.find('@') != std::string_view::npos || domain.find('.') == std::string_view::npos) return false;
  std::size_t start = 0;
  while (start <= domain.size()) {
    auto dot = domain.find('.', start);
    if (dot == std::string_view::npos) dot = domain.size();
    std::string_view label = domain.substr(start, dot - start);
    if (label.empty() || label.front() == '-' || label.back() == '-') return false;
    start = dot + 1;
  }
  return true;
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace

std::optional<std::string> registration_error(std::string_view email, std::string_view nickname,
                                              std::string_view password) {
  if (!email_valid(trim(email))) return "invalid_email";
  nickname = trim(nickname);
  auto nickname_length = char_count(nickname);
  if (nickname_length < 3 || nickname_length > 24 || !only_name_chars(nickname)) return "invalid_nickname";
  auto password_length = char_count(password);
  if (password_length < 6 || password_length > 32 || !only_name_chars(password)) return "invalid_password";
  return std::nullopt;
}

std::expected<std::string, Refusal> AccountStore::register_account(std::string_view email,
                                                                   std::string_view nickname,
                                                                   std::string_view password) {
  if (auto code = registration_error(email, nickname, password)) return std::unexpected(Refusal{400, *code});
  std::string email_key = ascii_lower(trim(email));
  std::string name(trim(nickname));
  std::lock_guard lock(mutex_);
  if (emails_.contains(email_key)) return std::unexpected(Refusal{409, "email_taken"});
  if (nicknames_.contains(name)) return std::unexpected(Refusal{409, "nickname_taken"});
  emails_.insert(std::move(email_key));
  nicknames_.insert(name);
  return name;
}

}  // namespace velmora::devserver
