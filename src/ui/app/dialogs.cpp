/*
 * Composes the Russian wording of the launcher's notices and prompts, wraps finished strings into
 * Notice values, and decides whether a dialog may be dismissed. The functions hold no state: a
 * folder, error, report or version comes in as an argument and a new string goes out, so the same
 * input gives the same text. Sizes are worded by overlay::format_bytes.
 */
#include "ui/app/dialogs.h"

#include "error/launcher_error.h"
#include "overlay/overlay.h"
#include "ui/app/version.h"

namespace velmora::ui {

dialog::Notice info_notice(std::string title, std::string text) {
  return dialog::Notice{std::move(title), std::move(text), false};
}

dialog::Notice error_notice(std::string title, std::string text) {
  return dialog::Notice{std::move(title), std::move(text), true};
}

// get_if gives null for the other alternatives, so those close. A registration is held open only
// while sending is set, which submit_registration does and apply_registration_result undoes.
bool closes_on_dismiss(const Dialog& dialog) {
  const auto* registration = std::get_if<RegistrationDialog>(&dialog);
  return !(registration && registration->sending);
}

namespace texts {

std::string folder_chosen_text(const std::string& folder) {
  return "В папке «" + folder + "» нет " + kGameExeName +
         ".\nЕсли сервер предлагает полную установку клиента, лаунчер предложит скачать его при нажатии «ИГРАТЬ».";
}

std::string verify_done_text(const SyncReport& report) {
  // With 120 files checked and none downloaded the text is "Все файлы в порядке (120 проверено).";
  // one download is enough to switch to the longer form with the byte count.
  if (report.downloaded == 0) return "Все файлы в порядке (" + std::to_string(report.checked) + " проверено).";
  return "Проверено файлов: " + std::to_string(report.checked) +
         ". Исправлено/загружено: " + std::to_string(report.downloaded) + " (" + overlay::format_bytes(report.bytes) +
         ").";
}

std::string cancelled_text(std::optional<TaskKind> kind) {
  std::string out = "Операция отменена.";
  // An empty optional compares unequal to a TaskKind, so without a task the first sentence stands
  // alone.
  if (kind == TaskKind::FullInstall) out += " Загрузка продолжится с того же места при следующей попытке.";
  return out;
}

std::string failed_title(std::optional<TaskKind> kind) {
  // Must come before the dereference below, which is undefined for an empty optional.
  if (!kind) return "Ошибка";
  return default_caption(*kind);
}

std::string folder_prompt_text() {
  return std::string("Лаунчер не нашёл ") + kGameExeName +
         " рядом с собой.\n\nПоложите лаунчер в папку клиента игры или укажите эту папку. Для полной установки "
         "выберите пустую папку — лаунчер предложит скачать клиент, если сервер это поддерживает.";
}

std::string offline_prompt_text(const std::string& error) {
  return error +
         "\n\nФайлы игры не удалось проверить. Можно запустить игру с уже установленными файлами, но если они "
         "устарели, вход на сервер может не сработать.";
}

// The 9 ГБ and 16 ГБ are fixed words, not computed from the manifest, so they have to be edited by
// hand when the client's size changes. Only the folder and thread count vary.
std::string install_offer_text(const std::string& folder, std::uint64_t threads) {
  return "В папке «" + folder + "» нет " + kGameExeName +
         ".\nСервер предлагает скачать полный клиент игры (около 9 ГБ загрузки, 16 ГБ на диске). Загрузка идёт в " +
         std::to_string(threads) + " потока(ов) и может быть продолжена после перерыва.";
}

std::string free_space_text(std::uint64_t bytes) { return "Свободно на диске: " + overlay::format_bytes(bytes); }

std::string update_offer_text(const std::string& latest) {
  return "Доступна новая версия лаунчера: " + latest + " (у вас " + kLauncherVersion + ").";
}

std::string restart_prompt_text(const std::string& version) {
  return "Версия " + version + " загружена и проверена. Она запустится при следующем старте лаунчера.";
}

}  // namespace texts

}  // namespace velmora::ui
