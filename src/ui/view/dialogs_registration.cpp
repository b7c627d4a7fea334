// The registration form and its success view.
#include <algorithm>
#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "ui/view/dialog_views.h"
#include "ui/view/widgets.h"

#include <imgui_stdlib.h>  // after imgui.h, which it needs

namespace velmora::ui {

namespace {

// Unscaled sizes. Both draw_form and registration_form_width pass them through px(), so the form
// and the width reported for it scale together.
constexpr float kFieldWidth = 340.0f;
constexpr float kColumnGap = 12.0f;
constexpr float kRowGap = 6.0f;

// One input row of the form. `limit` counts characters, not bytes, and `secret` masks the input
// unless the dialog's show_password is set.
struct FieldRow {
  const char* label;
  const char* id;
  const char* hint;  // null: no hint
  std::size_t limit;
  RegField field;
  bool secret;
};

// Drawn in this order. The ids start with "##" so that the input shows no label of its own, since
// field_row writes the label in a separate column.
constexpr std::array<FieldRow, 4> kRows{{
    {"E-mail (логин):", "##email", kExampleEmail, kEmailLimit, RegField::Email, false},
    {"Никнейм:", "##nickname", "3–24 символа: A–Z, 0–9, _", kNicknameLimit, RegField::Nickname, false},
    {"Пароль:", "##password", "6–32 символа: A–Z, 0–9, _", kPasswordLimit, RegField::Password, true},
    {"Повтор пароля:", "##password_repeat", nullptr, kPasswordLimit, RegField::PasswordRepeat, true},
}};

// Returns a reference into the dialog, so the input widget edits the stored text in place.
// PasswordRepeat leaves the switch and takes the final return, which gives every path a value.
std::string& field_text(RegistrationDialog& dialog, RegField field) {
  switch (field) {
    case RegField::Email:
      return dialog.email;
    case RegField::Nickname:
      return dialog.nickname;
    case RegField::Password:
      return dialog.password;
    case RegField::PasswordRepeat:
      break;
  }
  return dialog.password_repeat;
}

// UTF-8 continuation bytes have the form 10xxxxxx. "Ж" is D0 96: D0 & C0 gives C0, the start of a
// character, while 96 & C0 gives 80, a continuation.
bool is_continuation_byte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// Counts the bytes that start a character, so "Жa" is 3 bytes but 2 characters.
std::size_t count_characters(std::string_view s) {
  return static_cast<std::size_t>(std::count_if(s.begin(), s.end(), [](char c) { return !is_continuation_byte(c); }));
}

// The byte offset `n` characters before `at` (or 0).
int characters_back(const char* buf, int at, std::size_t n) {
  // Each round steps back one byte and then on over continuation bytes, so the result never splits
  // a character. In "Жa" with `at` 3 and `n` 2, the first round stops at 2 and the second passes 1
  // and stops at 0.
  while (n > 0 && at > 0) {
    --at;
    while (at > 0 && is_continuation_byte(buf[at])) --at;
    --n;
  }
  return at;
}

// Measures with the font current at the call, so registration_form_width and draw_form agree on
// the column only if both run under the same font.
float label_column_width() {
  float width = 0.0f;
  for (const FieldRow& row : kRows) width = std::max(width, ImGui::CalcTextSize(row.label).x);
  return width;
}

// One grid row: the label, the field, and under the field its message.
void field_row(const Fonts& fonts, RegistrationDialog& dialog, const FieldRow& row, float field_x,
               const std::vector<FieldError>& errors) {
  // Lowers the label to the text line of the framed input that follows it on the row.
  ImGui::AlignTextToFramePadding();
  ImGui::TextUnformatted(row.label);
  // An absolute position in the window, not a gap after the label, so fields line up whatever the
  // label's length.
  ImGui::SameLine(field_x);
  ImGui::SetNextItemWidth(px(kFieldWidth));
  ImGuiInputTextFlags flags = ImGuiInputTextFlags_CallbackEdit;
  if (row.secret && !dialog.show_password) flags |= ImGuiInputTextFlags_Password;
  // The callback receives a pointer to this local copy. That is enough because it runs only inside
  // the input call below.
  std::size_t limit = row.limit;
  std::string& value = field_text(dialog, row.field);
  if (row.hint)
    ImGui::InputTextWithHint(row.id, row.hint, &value, flags, limit_characters, &limit);
  else
    ImGui::InputText(row.id, &value, flags, limit_characters, &limit);
  // A field may have several errors; each gets its own line, moved to the field's left edge.
  for (const FieldError& error : errors) {
    if (error.field != row.field) continue;
    ImGui::SetCursorPosX(field_x);
    text(fonts, FontFamily::Proportional, kSmallSize, colour::kError, error.message);
  }
}

DialogAction draw_form(const Fonts& fonts, RegistrationDialog& dialog) {
  dialog_heading(fonts, "Регистрация", false);
  // No messages appear before `attempted` is set. From then on the check runs again each frame, so
  // a message goes away once its field is corrected. It runs before the inputs are drawn and
  // therefore sees the text as the previous frame left it.
  const std::vector<FieldError> errors =
      dialog.attempted
          ? validate_registration(dialog.email, dialog.nickname, dialog.password, dialog.password_repeat)
          : std::vector<FieldError>{};

  ImGui::PushID("reg");
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, px(ImVec2(kColumnGap, kRowGap)));
  // Starts from the cursor and so includes the window's margin, which registration_form_width
  // leaves out because it gives the content width alone.
  const float field_x = ImGui::GetCursorPosX() + label_column_width() + px(kColumnGap);
  for (const FieldRow& row : kRows) field_row(fonts, dialog, row, field_x, errors);
  ImGui::SetCursorPosX(field_x);
  ImGui::Checkbox("Показать пароль", &dialog.show_password);
  ImGui::PopStyleVar();
  ImGui::PopID();

  text(fonts, FontFamily::Proportional, kSmallSize, colour::kMuted,
       "Пароль — только латинские буквы, цифры и «_»: клиент игры 2012 года не принимает другие символы.");
  if (dialog.server_error) text(fonts, FontFamily::Proportional, kBodySize, colour::kError, *dialog.server_error);
  vspace(8.0f);

  DialogAction result = action::None{};
  if (primary_button(fonts, dialog.sending ? "Отправка…" : "Зарегистрироваться", !dialog.sending)) {
    // An empty submission leaves the result at None and the form stays open. Otherwise its strings
    // are moved into the action, as the submission is not used again.
    if (auto submission = submit_registration(dialog))
      result = action::Register{std::move(submission->email), std::move(submission->nickname),
                                std::move(submission->password)};
  }
  // The height is read from the last item, so this block has to follow the button directly, before
  // another item is submitted.
  if (dialog.sending) {
    // Centred on the button's height.
    const float button_height = ImGui::GetItemRectSize().y;
    ImGui::SameLine();
    ImGui::BeginGroup();
    // The layout adds ItemSpacing.y after the Dummy, so it is taken off here. With a button 30
    // high, a text line of 14 and spacing 4, the offset is 8 - 4 = 4, and the spinner starts 4 + 4
    // = 8 down.
    const float offset = (button_height - ImGui::GetTextLineHeight()) / 2.0f - ImGui::GetStyle().ItemSpacing.y;
    if (offset > 0.0f) ImGui::Dummy(ImVec2(0.0f, offset));
    spinner();
    ImGui::EndGroup();
  }
  ImGui::SameLine();
  if (secondary_button("Отмена", !dialog.sending)) result = action::Close{};
  return result;
}

// A box with fill #0E0E10, inner margin 10 and corner radius 4 around what
// `content` draws.
template <typename F>
void framed_box(F&& content) {
  const float pad = px(10.0f);
  ImDrawList* draw = ImGui::GetWindowDrawList();
  // The box must lie behind the content, but its size is known only after the content is drawn.
  // The content therefore goes to channel 1, the fill to channel 0, and the merge puts channel 0
  // underneath. Splits of one draw list do not nest, so `content` must not split it again.
  draw->ChannelsSplit(2);
  draw->ChannelsSetCurrent(1);
  const ImVec2 top_left = ImGui::GetCursorScreenPos();
  ImGui::SetCursorScreenPos(ImVec2(top_left.x + pad, top_left.y + pad));
  ImGui::BeginGroup();
  content();
  ImGui::EndGroup();
  // The group counts as one item, so this is the corner of everything `content` drew. Content of
  // 200 by 40 with a margin of 10 gives a box of 220 by 60.
  const ImVec2 inner_max = ImGui::GetItemRectMax();
  const ImVec2 bottom_right(inner_max.x + pad, inner_max.y + pad);
  draw->ChannelsSetCurrent(0);
  draw->AddRectFilled(top_left, bottom_right, ImGui::GetColorU32(colour::kTextField), px(4.0f));
  draw->ChannelsMerge();
  // The layout so far knows only the inner group. Going back and submitting a Dummy of the whole
  // box makes the next item start below the lower margin.
  ImGui::SetCursorScreenPos(top_left);
  ImGui::Dummy(ImVec2(bottom_right.x - top_left.x, bottom_right.y - top_left.y));
}

DialogAction draw_success(const Fonts& fonts, const std::string& email, const std::string& nickname) {
  text(fonts, FontFamily::Bold, 17.0f, colour::kGreen, "Аккаунт создан!");
  vspace(4.0f);
  text(fonts, FontFamily::Proportional, kBodySize, colour::kText, "Никнейм в игре: " + nickname);
  text(fonts, FontFamily::Proportional, kBodySize, colour::kText, "Для входа в игру используйте:");
  framed_box([&] {
    text(fonts, FontFamily::Bold, 16.0f, colour::kAmber, "Логин (e-mail): " + email);
    text(fonts, FontFamily::Proportional, kBodySize, colour::kText, "Пароль: тот, что вы указали при регистрации");
  });
  vspace(8.0f);
  if (primary_button(fonts, "Готово")) return action::Close{};
  return action::None{};
}

}  // namespace

// Enforces the character limit after an edit by cutting the excess just before the cursor, so text
// behind an insertion survives. With limit 5, typing X after "abc" in "abcde" gives "abcXde" with
// the cursor at 4; byte 3 is deleted and "abcde" is back.
int limit_characters(ImGuiInputTextCallbackData* data) {
  if (data->EventFlag != ImGuiInputTextFlags_CallbackEdit) return 0;
  const std::size_t limit = *static_cast<const std::size_t*>(data->UserData);
  const std::size_t count = count_characters(std::string_view(data->Buf, static_cast<std::size_t>(data->BufTextLen)));
  if (count <= limit) return 0;
  std::size_t excess = count - limit;
  // What was just typed or pasted ends at the cursor.
  const int end = data->CursorPos;
  const int start = characters_back(data->Buf, end, excess);
  // Counted before the deletion, while the bytes are still there. What remains is the excess that
  // did not fit before the cursor.
  excess -= count_characters(std::string_view(data->Buf + start, static_cast<std::size_t>(end - start)));
  if (end > start) data->DeleteChars(start, end - start);
  // With limit 3, "abcdef" and the cursor at 2, the excess is 3: "ab" goes first, then "f" from
  // the end, leaving "cde". BufTextLen is read anew here because DeleteChars has shortened it.
  if (excess > 0) {
    const int from = characters_back(data->Buf, data->BufTextLen, excess);
    data->DeleteChars(from, data->BufTextLen - from);
  }
  return 0;
}

float registration_form_width() { return label_column_width() + px(kColumnGap) + px(kFieldWidth); }

// Once `success` holds the e-mail and nickname, the form is no longer drawn and Close is the only
// action left.
DialogAction draw_registration(const Fonts& fonts, RegistrationDialog& dialog) {
  if (dialog.success) return draw_success(fonts, dialog.success->first, dialog.success->second);
  return draw_form(fonts, dialog);
}

}  // namespace velmora::ui
