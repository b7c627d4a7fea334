/*
 * Turns a stored error into wording for the user or the log, and sorts operating-system file
 * errors into Locked or Io. from_io settles the kind when the error is made, asking
 * is_game_running about the process list if access was denied. The wording is built later, on each
 * call of text(). Nothing here keeps state between calls.
 */
#include "error/launcher_error.h"

#include "platform/platform.h"
#include "url/url.h"

namespace velmora {

namespace {

// Joins the lambdas into one visitor. std::visit needs a match for every alternative and one
// common return type, so a new err type without a lambda in text() does not compile.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};

}  // namespace

// operator== compares this text and the kind, so two Network errors that differ only in their
// reason are equal.
std::string LauncherError::text() const {
  return url::hide_credentials(std::visit(
      Overloaded{
          [](const err::Network& e) { return "Нет связи с сервером: " + e.detail; },
          [](const err::Api& e) { return e.message; },
          [](const err::Http& e) { return "Сервер вернул ошибку HTTP " + std::to_string(e.status); },
          [](const err::BadResponse& e) { return "Некорректный ответ сервера: " + e.detail; },
          [](const err::Io& e) {
            return "Ошибка доступа к файлу «" + e.path + "»: " + platform::describe_error(e.error);
          },
          [](const err::Corrupt& e) {
            return "Файл «" + e.path + "» повреждён или изменён: размер или контрольная сумма не совпадают";
          },
          [](const err::Locked& e) {
            return "Файл «" + e.path + "» занят другой программой. Закройте игру (Drovnika.exe) и повторите.";
          },
          [](const err::BadPath& e) { return "Недопустимый путь к файлу от сервера: «" + e.path + "»"; },
          [](const err::DiskSpace& e) {
            return "Недостаточно места на диске: нужно " + std::to_string(e.need_mib) + " МБ, свободно " +
                   std::to_string(e.free_mib) + " МБ";
          },
          [](const err::Cancelled&) { return std::string("Операция отменена"); },
          [](const err::Other& e) { return e.message; },
      },
      value_));
}

std::string LauncherError::log_text() const {
  const auto* network = get<err::Network>();
  if (!network || network->reason.empty()) return text();
  // The reason is not part of text(), so it needs its own masking.
  return text() + " (" + url::hide_credentials(network->reason) + ")";
}

LauncherError LauncherError::from_io(const std::filesystem::path& path, const std::error_code& error) {
  return from_io(path, error, &is_game_running);
}

LauncherError LauncherError::from_io(const std::filesystem::path& path, const std::error_code& error,
                                     const std::function<bool()>& game_running) {
  std::string shown = platform::full_path_text(path);
  if (platform::is_sharing_violation(error)) return err::Locked{shown};
  // An empty game_running would throw here, but only for an access-denied error.
  if (platform::is_access_denied(error) && game_running()) return err::Locked{shown};
  return err::Io{shown, error};
}

bool equals_ascii_case_insensitive(std::string_view a, std::string_view b) {
  // Equal lengths also keep b[i] in bounds below.
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // 'D' (68) becomes 68 - 65 + 97 = 100, 'd'; bytes outside A-Z stay as they are, whatever the
    // locale.
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

bool names_include_game(std::span<const std::string> process_names) {
  for (const auto& n : process_names)
    if (equals_ascii_case_insensitive(n, kGameExeName)) return true;
  return false;
}

bool is_game_running() {
  auto names = platform::running_process_names();
  // Without a list the answer is false, so from_io reports a denied access as Io.
  return names && names_include_game(*names);
}

}  // namespace velmora
