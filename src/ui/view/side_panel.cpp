// The side panel: status, message of the day, update cards and the action
// block with the main button pinned to the bottom.
#include <algorithm>
#include <cfloat>
#include <chrono>
#include <cmath>
#include <string>

#include <imgui_internal.h>

#include "ui/app/presentation.h"
#include "ui/view/main_window_parts.h"
#include "ui/view/widgets.h"

namespace velmora::ui {

namespace {

constexpr float kPanelSpacing = 10.0f;
constexpr float kMainButtonHeight = 70.0f;
constexpr float kRowHeight = 34.0f;
constexpr float kBlockSpacing = 8.0f;
constexpr float kSpaceAboveRows = 4.0f;
// Main button, the space under it, two rows and the spacing between them.
constexpr float kActionBlockHeight = kMainButtonHeight + kSpaceAboveRows + 2 * kRowHeight + 2 * kBlockSpacing;

const ImVec4 kWhite = rgb(0xFFFFFF);

// A card of the panel: the cards stand 10 apart, their lines at the
// scheme's spacing.
void begin_side_card(const ImVec4& border) {
  begin_card(border);
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, px(ImVec2(8.0f, 6.0f)));
}

void end_side_card() {
  ImGui::PopStyleVar();
  end_card();
}

void card_heading(const Fonts& fonts, const char* heading) {
  text(fonts, FontFamily::Bold, 13.0f, colour::kAmber, heading);
}

// "Игроков онлайн:" and "В бою:" with their numbers in two columns.
void player_grid(const Fonts& fonts, const api::ServerInfo& server, const std::string& name) {
  const std::string rows[2][2] = {{"Игроков онлайн:", std::to_string(server.players)},
                                  {"В бою:", std::to_string(server.in_battle)}};
  const float label_width = std::max(text_width(fonts, FontFamily::Proportional, kBodySize, rows[0][0]),
                                     text_width(fonts, FontFamily::Proportional, kBodySize, rows[1][0]));
  ImGui::PushID(("srv_" + name).c_str());
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, px(ImVec2(16.0f, 2.0f)));
  ImGui::BeginGroup();
  const float x = ImGui::GetCursorPosX();
  for (const auto& row : rows) {
    text(fonts, FontFamily::Proportional, kBodySize, colour::kMuted, row[0]);
    same_line_at(x + label_width + px(16.0f));
    text(fonts, FontFamily::Bold, kBodySize, colour::kText, row[1]);
  }
  ImGui::PopStyleVar();
  ImGui::EndGroup();
  ImGui::PopID();
}

void status_card(const App& app, const Fonts& fonts) {
  begin_side_card(colour::kCardBorder);
  card_heading(fonts, "СОСТОЯНИЕ СЕРВЕРА");
  if (app.last_status_at) {
    const std::chrono::duration<double> age = app.now() - *app.last_status_at;
    const std::string since = status_age_text(age.count());
    same_line_right(text_width(fonts, FontFamily::Proportional, kSmallSize, since));
    text(fonts, FontFamily::Proportional, kSmallSize, colour::kMuted, since);
  }
  vspace(2.0f);
  switch (ui::status_card(app.status, app.status_error)) {
    case StatusCard::Error:
      status_line(fonts, colour::kGrayDot, "Нет связи с сервером");
      text(fonts, FontFamily::Proportional, kSmallSize, colour::kMuted, *app.status_error, true);
      break;
    case StatusCard::Connecting:
      spinner();
      ImGui::SameLine();
      text(fonts, FontFamily::Proportional, kBodySize, colour::kMuted, "Подключение…");
      app.request_frame_within(kAnimationFrameInterval);
      break;
    case StatusCard::EmptyList:
      status_line(fonts, colour::kAmber, "Список серверов пуст");
      break;
    case StatusCard::Servers:
      for (const api::ServerInfo& server : app.status->servers) {
        // The state always shows: a long name gives way.
        const std::string name = server_label(server);
        const std::string state = std::string(" — ") + (server.online ? "онлайн" : "офлайн");
        const float name_width = ImGui::GetContentRegionAvail().x - px(12.0f) - ImGui::GetStyle().ItemSpacing.x -
                                 text_width(fonts, FontFamily::Bold, 16.0f, state);
        const ImFont* font = fonts.get(FontFamily::Bold, 16.0f);
        const std::string shown = shorten_to_width(
            name, name_width,
            [font](std::string_view t) {
              return font->CalcTextSizeA(font->FontSize, FLT_MAX, 0.0f, t.data(), t.data() + t.size()).x;
            },
            Keep::Start);
        status_line(fonts, server.online ? colour::kGreen : colour::kRed, shown + state);
        if (shown.size() != name.size() && ImGui::IsItemHovered()) ImGui::SetTooltip("%s", name.c_str());
        if (server.online) player_grid(fonts, server, name);
      }
      break;
  }
  end_side_card();
}

void motd_card(const Fonts& fonts, const std::string& motd) {
  begin_side_card(colour::kCardBorder);
  card_heading(fonts, "СООБЩЕНИЕ ДНЯ");
  text(fonts, FontFamily::Proportional, kBodySize, colour::kText, motd, true);
  end_side_card();
}

void update_card(App& app, const Fonts& fonts) {
  begin_side_card(colour::kAmber);
  text(fonts, FontFamily::Proportional, kBodySize, colour::kAmber, "Доступен лаунчер v" + app.pending_update->latest,
       true);
  if (button("Обновить лаунчер", ImVec2(0.0f, 0.0f), !app.busy())) app.open_update_offer();
  end_side_card();
}

void staged_card(const Fonts& fonts, const std::string& version) {
  begin_side_card(colour::kGreen);
  text(fonts, FontFamily::Proportional, kBodySize, colour::kGreen,
       "Лаунчер v" + version + " установлен — перезапустите его.", true);
  end_side_card();
}

// "ИГРАТЬ" / "УСТАНОВИТЬ" over the full width: accent, dark red while busy.
void main_button(App& app, const Fonts& fonts, float width) {
  const bool busy = app.busy();
  ImGui::PushFont(fonts.get(FontFamily::Bold, 30.0f));
  ImGui::PushStyleColor(ImGuiCol_Text, kWhite);
  ImGui::PushStyleColor(ImGuiCol_Button, busy ? colour::kDarkRed : colour::kAccent);
  ImGui::PushStyleColor(ImGuiCol_ButtonHovered, colour::kRed);
  ImGui::PushStyleColor(ImGuiCol_ButtonActive, colour::kDarkRed);
  ImGui::PushStyleColor(ImGuiCol_Border, colour::kRed);
  // Busy: dark red with its white label, not faded, and deaf to the pointer.
  ImGui::PushItemFlag(ImGuiItemFlags_Disabled, busy);
  if (ImGui::Button(app.main_button_label(), ImVec2(width, px(kMainButtonHeight))) && !busy) app.click_main_button();
  ImGui::PopItemFlag();
  ImGui::PopStyleColor(5);
  ImGui::PopFont();
}

// A plain button of half the block's width with 14-pixel text.
bool row_button(const Fonts& fonts, const char* label, float width, bool enabled) {
  ImGui::PushFont(fonts.get(FontFamily::Proportional, 14.0f));
  const bool clicked = button(label, ImVec2(width, px(kRowHeight)), enabled);
  ImGui::PopFont();
  return clicked;
}

void action_block(App& app, const Fonts& fonts) {
  const bool busy = app.busy();
  const bool has_folder = app.effective_game_folder().has_value();
  const float width = ImGui::GetContentRegionAvail().x;
  const float spacing = px(kBlockSpacing);
  const float half = std::floor((width - spacing) / 2.0f);

  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(spacing, spacing));
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, px(ImVec2(6.0f, 4.0f)));
  main_button(app, fonts, width);
  vspace(kSpaceAboveRows);
  if (row_button(fonts, "Регистрация", half, !busy)) app.open_registration();
  ImGui::SameLine();
  if (row_button(fonts, "Проверить файлы", half, !busy && has_folder)) app.click_verify();
  if (row_button(fonts, "Открыть папку игры", half, has_folder)) app.click_open_folder();
  ImGui::SameLine();
  if (row_button(fonts, "Настройки", half, !busy)) app.open_settings();
  ImGui::PopStyleVar(2);
}

// The update offer and the staged update, if any; returns their height.
float update_cards(App& app, const Fonts& fonts) {
  ImGui::BeginGroup();
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, px(ImVec2(8.0f, kPanelSpacing)));
  if (app.pending_update) update_card(app, fonts);
  if (app.staged_version) staged_card(fonts, *app.staged_version);
  ImGui::PopStyleVar();
  ImGui::EndGroup();
  return ImGui::GetItemRectSize().y;
}

}  // namespace

void draw_side_panel(App& app, const Fonts& fonts, PanelLayout& layout) {
  const ImVec2 top = ImGui::GetCursorPos();
  const ImVec2 avail = ImGui::GetContentRegionAvail();
  const float spacing = px(kPanelSpacing);
  const float block_height = px(kActionBlockHeight);
  const float cards_height = std::max(0.0f, avail.y - block_height - spacing);

  // When the cards do not all fit, the update cards, which the player acts
  // on, stand whole right above the action block and the status and the
  // message of the day scroll above them. Heights are last frame's: until
  // they are known, or when the update cards would take more than half of
  // the space (a very long version text), everything scrolls together.
  const bool has_update_cards = app.pending_update || app.staged_version;
  const bool crowded = layout.info_cards + spacing + layout.update_cards > cards_height;
  const bool pinned = has_update_cards && crowded && layout.update_cards > 0.0f &&
                      layout.update_cards + spacing <= cards_height / 2.0f;
  const float scroll_height = pinned ? cards_height - layout.update_cards - spacing : cards_height;

  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0.0f, 0.0f));
  ImGui::BeginChild("cards", ImVec2(avail.x, scroll_height), false, ImGuiWindowFlags_NoBackground);
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, px(ImVec2(8.0f, kPanelSpacing)));
  ImGui::BeginGroup();
  status_card(app, fonts);
  if (auto motd = motd_to_show(app.status)) motd_card(fonts, *motd);
  ImGui::EndGroup();
  layout.info_cards = ImGui::GetItemRectSize().y;
  if (has_update_cards && !pinned) layout.update_cards = update_cards(app, fonts);
  ImGui::PopStyleVar();
  ImGui::EndChild();
  ImGui::PopStyleVar();

  if (pinned) {
    ImGui::SetCursorPos(ImVec2(top.x, top.y + scroll_height + spacing));
    layout.update_cards = update_cards(app, fonts);
  }
  ImGui::SetCursorPos(ImVec2(top.x, top.y + avail.y - block_height));
  action_block(app, fonts);
}

}  // namespace velmora::ui
