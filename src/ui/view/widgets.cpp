#include "ui/view/widgets.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include <imgui_internal.h>

namespace velmora::ui {

namespace {

constexpr float kCardMargin = 12.0f;
constexpr float kCardRounding = 4.0f;
constexpr const char* kCardBorderKey = "##card_border";

// A button at least `min_size`, grown to its label plus the frame padding.
ImVec2 button_size(const char* label, ImVec2 min_size) {
  const ImVec2 label_size = ImGui::CalcTextSize(label, nullptr, true);
  const ImVec2 pad = ImGui::GetStyle().FramePadding;
  return ImVec2(std::max(min_size.x, label_size.x + 2 * pad.x), std::max(min_size.y, label_size.y + 2 * pad.y));
}

// Moves the right edge of the current window's content region by `dx`, so
// that wrapping, right alignment and the available width inside a card stop
// at the card's inner margin.
void shift_content_right_edge(float dx) {
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  window->ContentRegionRect.Max.x += dx;
  window->WorkRect.Max.x += dx;
}

}  // namespace

void text(const Fonts& fonts, FontFamily family, float size, const ImVec4& colour, std::string_view s, bool wrap) {
  ImGui::PushFont(fonts.get(family, size));
  ImGui::PushStyleColor(ImGuiCol_Text, colour);
  if (wrap) ImGui::PushTextWrapPos(0.0f);
  ImGui::TextUnformatted(s.data(), s.data() + s.size());
  if (wrap) ImGui::PopTextWrapPos();
  ImGui::PopStyleColor();
  ImGui::PopFont();
}

float text_width(const Fonts& fonts, FontFamily family, float size, std::string_view s) {
  ImGui::PushFont(fonts.get(family, size));
  const float width = ImGui::CalcTextSize(s.data(), s.data() + s.size()).x;
  ImGui::PopFont();
  return width;
}

void vspace(float height) { ImGui::SetCursorPosY(ImGui::GetCursorPosY() + height); }

// SameLine(x) would count x from the start of the innermost group.
void same_line_at(float x) {
  ImGui::SameLine();
  ImGui::SetCursorPosX(x);
}

void same_line_right(float width) { same_line_at(std::max(ImGui::GetCursorPosX(), ImGui::GetContentRegionMax().x - width)); }

void dialog_heading(const Fonts& fonts, std::string_view title, bool is_error) {
  text(fonts, FontFamily::Bold, 19.0f, is_error ? colour::kRed : colour::kText, title);
  const float width = std::max(ImGui::GetContentRegionAvail().x, 360.0f);
  const ImVec2 p = ImGui::GetCursorScreenPos();
  ImGui::GetWindowDrawList()->AddRectFilled(p, ImVec2(p.x + width, p.y + 2.0f), packed(colour::kDarkRed));
  ImGui::Dummy(ImVec2(width, 2.0f));
  vspace(4.0f);
}

bool primary_button(const Fonts& fonts, const char* label, bool enabled) {
  ImGui::BeginDisabled(!enabled);
  ImGui::PushFont(fonts.get(FontFamily::Bold, kBodySize));
  ImGui::PushStyleColor(ImGuiCol_Text, rgb(0xFFFFFF));
  ImGui::PushStyleColor(ImGuiCol_Button, colour::kAccent);
  ImGui::PushStyleColor(ImGuiCol_ButtonHovered, colour::kRed);
  ImGui::PushStyleColor(ImGuiCol_ButtonActive, colour::kDarkRed);
  const bool clicked = ImGui::Button(label, button_size(label, ImVec2(120.0f, 32.0f)));
  ImGui::PopStyleColor(4);
  ImGui::PopFont();
  ImGui::EndDisabled();
  return clicked && enabled;
}

bool secondary_button(const char* label, bool enabled) {
  ImGui::BeginDisabled(!enabled);
  const bool clicked = ImGui::Button(label, button_size(label, ImVec2(100.0f, 32.0f)));
  ImGui::EndDisabled();
  return clicked && enabled;
}

void status_line(const Fonts& fonts, const ImVec4& dot, std::string_view s) {
  ImGui::PushFont(fonts.get(FontFamily::Bold, 16.0f));
  const float line = ImGui::GetTextLineHeight();
  const ImVec2 p = ImGui::GetCursorScreenPos();
  ImGui::GetWindowDrawList()->AddCircleFilled(ImVec2(p.x + 6.0f, p.y + line / 2.0f), 5.0f, packed(dot), 16);
  ImGui::Dummy(ImVec2(12.0f, line));
  ImGui::SameLine();
  ImGui::PushStyleColor(ImGuiCol_Text, colour::kText);
  ImGui::TextUnformatted(s.data(), s.data() + s.size());
  ImGui::PopStyleColor();
  ImGui::PopFont();
}

// The card's content is drawn on the draw list's upper channel while its
// size is not known yet; end_card then puts the frame on the lower one. The
// border colour waits in the window's storage, and the outer group
// remembers where the card began.
void begin_card(const ImVec4& border) {
  ImGui::GetWindowDrawList()->ChannelsSplit(2);
  ImGui::GetWindowDrawList()->ChannelsSetCurrent(1);
  ImGui::GetStateStorage()->SetInt(ImGui::GetID(kCardBorderKey), static_cast<int>(packed(border)));
  const ImVec2 start = ImGui::GetCursorScreenPos();
  ImGui::BeginGroup();
  ImGui::SetCursorScreenPos(ImVec2(start.x + kCardMargin, start.y + kCardMargin));
  ImGui::BeginGroup();
  shift_content_right_edge(-kCardMargin);
}

void end_card() {
  shift_content_right_edge(kCardMargin);
  ImGui::EndGroup();
  const ImVec2 inner_min = ImGui::GetItemRectMin();
  const ImVec2 inner_max = ImGui::GetItemRectMax();
  const ImVec2 min(inner_min.x - kCardMargin, inner_min.y - kCardMargin);
  const ImVec2 max(std::max(ImGui::GetContentRegionMax().x + ImGui::GetWindowPos().x, inner_max.x + kCardMargin),
                   inner_max.y + kCardMargin);
  ImGui::SetCursorScreenPos(ImVec2(min.x, max.y));
  ImGui::Dummy(ImVec2(max.x - min.x, 0.0f));
  ImGui::EndGroup();

  ImDrawList* dl = ImGui::GetWindowDrawList();
  dl->ChannelsSetCurrent(0);
  dl->AddRectFilled(min, max, packed(colour::kFaint), kCardRounding);
  const auto border = static_cast<ImU32>(ImGui::GetStateStorage()->GetInt(ImGui::GetID(kCardBorderKey)));
  dl->AddRect(min, max, border, kCardRounding, 0, 1.0f);
  dl->ChannelsMerge();
}

void spinner() {
  const float size = ImGui::GetTextLineHeight();
  const ImVec2 p = ImGui::GetCursorScreenPos();
  const ImVec2 centre(p.x + size / 2.0f, p.y + size / 2.0f);
  const float start = static_cast<float>(ImGui::GetTime() * 6.0);
  ImDrawList* dl = ImGui::GetWindowDrawList();
  dl->PathArcTo(centre, size / 2.0f - 2.0f, start, start + 1.5f * std::numbers::pi_v<float>, 24);
  dl->PathStroke(packed(colour::kMuted), 0, 2.0f);
  ImGui::Dummy(ImVec2(size, size));
}

}  // namespace velmora::ui
