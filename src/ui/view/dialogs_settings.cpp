// The settings form: game folder, servers, what follows the game start, the
// download threads, and where settings and log live.
#include <algorithm>
#include <cstdint>
#include <string>

#include "config/config.h"
#include "platform/platform.h"
#include "ui/view/dialog_views.h"
#include "ui/view/widgets.h"

#include <imgui_stdlib.h>  // after imgui.h, which it needs

namespace velmora::ui {

namespace {

constexpr float kNameWidth = 120.0f;
constexpr float kAddressWidth = 270.0f;
constexpr float kThreadsWidth = 70.0f;
constexpr float kSpeedLimitWidth = 90.0f;

void section_heading(const Fonts& fonts, const char* title) {
  text(fonts, FontFamily::Bold, 15.0f, colour::kAmber, title);
}

// Folder line, "Выбрать…", and the warning for a folder without the game.
bool game_folder_section(const Fonts& fonts, const SettingsForm& form, const App& app) {
  section_heading(fonts, "Папка игры");
  if (form.launcher_in_game_folder)
    text(fonts, FontFamily::Proportional, kBodySize, colour::kMuted,
         "Лаунчер находится в папке клиента — используется она.");
  // The path gives way to "Выбрать…", which stays inside the dialog.
  const char* pick_label = "Выбрать…";
  // The button's automatic width, worked out before it is drawn so that the path can be fitted
  // first. With 520 of content, a button of 90 and spacing 8, the path gets 422.
  const float pick_width = ImGui::CalcTextSize(pick_label).x + 2 * ImGui::GetStyle().FramePadding.x;
  const float path_width = px(kDialogContentWidth) - pick_width - ImGui::GetStyle().ItemSpacing.x;
  ImGui::AlignTextToFramePadding();
  fitted_text(fonts, FontFamily::Proportional, kBodySize, colour::kText,
              form.client_dir ? platform::path_text(*form.client_dir) : std::string("не выбрана"), path_width,
              Keep::Ends);
  ImGui::SameLine();
  // Disabled while a pick is pending, so a second one cannot be started from here. The click is
  // only returned; draw_settings turns it into PickFolder.
  const bool pick = button(pick_label, ImVec2(0.0f, 0.0f), !app.folder_pick_pending);
  // Looked up again on each frame, and only a hint: it does not disable "Сохранить".
  if (form.client_dir && !app.client_exe_exists(*form.client_dir))
    text(fonts, FontFamily::Proportional, kSmallSize, colour::kAmber, "В этой папке нет Drovnika.exe");
  return pick;
}

// The "servers" grid: selection, name and address of every entry.
void servers_section(const Fonts& fonts, SettingsForm& form) {
  section_heading(fonts, "Серверы (адрес API лаунчера)");
  // Every row uses the same widget ids, so the row index is pushed as well to keep them apart. The
  // index, unlike the name, stays the same while the name is being edited, so the field keeps its
  // focus.
  ImGui::PushID("servers");
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, px(ImVec2(8.0f, 6.0f)));
  for (std::size_t i = 0; i < form.servers.size(); ++i) {
    ImGui::PushID(static_cast<int>(i));
    // The selection is an index into form.servers, not a name, so renaming an entry does not
    // change which one is selected.
    if (ImGui::RadioButton("##selected", form.selected == i)) form.selected = i;
    ImGui::SameLine();
    ImGui::SetNextItemWidth(px(kNameWidth));
    ImGui::InputText("##name", &form.servers[i].name);
    ImGui::SameLine();
    ImGui::SetNextItemWidth(px(kAddressWidth));
    ImGui::InputText("##api_base", &form.servers[i].api_base);
    ImGui::PopID();
  }
  ImGui::PopStyleVar();
  ImGui::PopID();
  // Runs after the loop, when no row is being drawn from the list any more.
  if (small_button("По умолчанию")) reset_servers_to_default(form);
}

void after_launch_section(const Fonts& fonts, SettingsForm& form) {
  section_heading(fonts, "После запуска игры");
  struct Choice {
    const char* label;
    AfterLaunch value;
  };
  constexpr Choice kChoices[] = {{"свернуть лаунчер", AfterLaunch::Minimize},
                                 {"закрыть лаунчер", AfterLaunch::Close},
                                 {"ничего не делать", AfterLaunch::Nothing}};
  // Without this flag the first choice would be pulled up onto the heading's line.
  bool first = true;
  for (const Choice& choice : kChoices) {
    if (!first) ImGui::SameLine();
    first = false;
    if (ImGui::RadioButton(choice.label, form.after_launch == choice.value)) form.after_launch = choice.value;
  }
}

void threads_row(SettingsForm& form) {
  static constexpr std::uint64_t kMin = 1;
  static constexpr std::uint64_t kMax = 16;
  ImGui::AlignTextToFramePadding();
  ImGui::TextUnformatted("Потоков загрузки при установке клиента:");
  ImGui::SameLine();
  ImGui::SetNextItemWidth(px(kThreadsWidth));
  // AlwaysClamp limits only what the user enters, so a value that arrives out of range is
  // corrected before it is shown: 0 becomes 1 and 40 becomes 16.
  form.download_threads = std::clamp(form.download_threads, kMin, kMax);
  // The value moves by 0.25 per pixel dragged, so 4 pixels change it by one thread. "%llu" has to
  // match the unsigned 64-bit type.
  ImGui::DragScalar("##threads", ImGuiDataType_U64, &form.download_threads, 0.25f, &kMin, &kMax, "%llu",
                    ImGuiSliderFlags_AlwaysClamp);
}

// Whole KiB per second; typing anything but digits is refused by the field.
void speed_limit_row(SettingsForm& form) {
  ImGui::AlignTextToFramePadding();
  ImGui::TextUnformatted("Ограничение скорости, КБ/с (0 — без ограничения)");
  ImGui::SameLine();
  ImGui::SetNextItemWidth(kSpeedLimitWidth);
  // Null steps leave out the plus and minus buttons. No upper bound is applied here.
  ImGui::InputScalar("##speed_limit", ImGuiDataType_U64, &form.download_speed_limit, nullptr, nullptr, "%llu");
}

}  // namespace

// Edits go straight into `form`, so SaveSettings carries no values of its own. App is const here:
// whatever should change it leaves as the returned action. A later button overwrites the result of
// an earlier one, and None means that nothing was pressed in this frame.
DialogAction draw_settings(const Fonts& fonts, SettingsForm& form, const App& app) {
  DialogAction result = action::None{};
  dialog_heading(fonts, "Настройки", false);
  if (game_folder_section(fonts, form, app)) result = action::PickFolder{};
  vspace(8.0f);
  servers_section(fonts, form);
  vspace(8.0f);
  after_launch_section(fonts, form);
  vspace(4.0f);
  threads_row(form);
  speed_limit_row(form);
  text(fonts, FontFamily::Proportional, kSmallSize, colour::kMuted, "Настройки и журнал: " + platform::path_text(data_dir()));
  // Shown for as long as the form carries an error, directly above the buttons.
  if (form.error) text(fonts, FontFamily::Proportional, kBodySize, colour::kError, *form.error);
  vspace(8.0f);
  if (primary_button(fonts, "Сохранить")) result = action::SaveSettings{};
  ImGui::SameLine();
  if (secondary_button("Отмена")) result = action::Close{};
  return result;
}

}  // namespace velmora::ui
