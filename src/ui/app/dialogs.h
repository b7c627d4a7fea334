// The window's modal dialogs as data: the one dialog App shows at a time,
// what a dialog returns from a frame, and the fixed texts of the notices and
// prompts. Plain values; drawing lives in ui/view.
#pragma once

#include <cstdint>
#include <string>
#include <optional>
#include <variant>

#include "api/records.h"
#include "task/task.h"
#include "ui/app/registration.h"
#include "ui/app/settings.h"

namespace velmora::ui {

namespace dialog {
struct Notice {
  std::string title;
  std::string text;
  bool is_error = false;
  friend bool operator==(const Notice&, const Notice&) = default;
};
struct FolderPrompt {
  friend bool operator==(const FolderPrompt&, const FolderPrompt&) = default;
};
struct OfflinePrompt {
  std::string error;
  friend bool operator==(const OfflinePrompt&, const OfflinePrompt&) = default;
};
struct InstallOffer {
  std::string manifest_url;
  std::string note;
  friend bool operator==(const InstallOffer&, const InstallOffer&) = default;
};
struct UpdateOffer {
  api::LauncherInfo release;
  friend bool operator==(const UpdateOffer&, const UpdateOffer&) = default;
};
struct RestartPrompt {
  std::string version;
  friend bool operator==(const RestartPrompt&, const RestartPrompt&) = default;
};
}  // namespace dialog

// The dialog slot's content. Registration and Settings carry their working
// state (RegistrationDialog, SettingsForm).
using Dialog = std::variant<dialog::Notice, dialog::FolderPrompt, dialog::OfflinePrompt, dialog::InstallOffer,
                            RegistrationDialog, SettingsForm, dialog::UpdateOffer, dialog::RestartPrompt>;

dialog::Notice info_notice(std::string title, std::string text);
dialog::Notice error_notice(std::string title, std::string text);

// Whether a click outside the dialog or Escape closes it: always, except a
// registration whose request is in flight.
bool closes_on_dismiss(const Dialog& dialog);

namespace action {
struct None {};
struct Close {};
struct StartTask {
  TaskKind kind;
};
struct PlayWithoutCheck {};
struct PickFolder {};
struct Register {
  std::string email;
  std::string nickname;
  std::string password;
};
struct SaveSettings {};
struct SkipVersion {
  std::string version;
};
struct Restart {};
}  // namespace action

// What a dialog asks for in one frame (at most one thing).
using DialogAction = std::variant<action::None, action::Close, action::StartTask, action::PlayWithoutCheck,
                                  action::PickFolder, action::Register, action::SaveSettings, action::SkipVersion,
                                  action::Restart>;

// Texts of the notices and prompts ({exe} is "Drovnika.exe"). Not named
// `text`: that would hide velmora::text and clash with the widget text().
namespace texts {
// "Папка выбрана": the chosen folder holds no game executable.
std::string folder_chosen_text(const std::string& folder);
// "Проверка файлов" after a successful Verify.
std::string verify_done_text(const SyncReport& report);
// "Отменено": " Загрузка продолжится…" appended for FullInstall only.
std::string cancelled_text(std::optional<TaskKind> kind);
// Title of the error notice of a failed task; "Ошибка" without a task.
std::string failed_title(std::optional<TaskKind> kind);
// Body of the folder prompt and of the offline prompt.
std::string folder_prompt_text();
std::string offline_prompt_text(const std::string& error);
// First paragraph of the install offer, and its free-space line.
std::string install_offer_text(const std::string& folder, std::uint64_t threads);
std::string free_space_text(std::uint64_t bytes);
// Update offer: the version line and the required line.
std::string update_offer_text(const std::string& latest);
inline constexpr const char* kRequiredUpdateText = "Это обязательное обновление: без него играть нельзя.";
std::string restart_prompt_text(const std::string& version);
}  // namespace texts

}  // namespace velmora::ui
