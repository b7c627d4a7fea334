/*
 * Draws the interface's texts, buttons, status lines, cards and spinner straight into the current
 * ImGui window. Fonts and colours are pushed around each item and popped again, so callers keep
 * their own style, and later widgets build on text and button. A card spans two calls: begin_card
 * and end_card must run in the same window under the same ID stack, because they share the draw
 * list's channels, the stored border colour and the shifted content edge.
 */
#include "ui/view/widgets.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <string>
#include <numbers>

#include <imgui_internal.h>

namespace velmora::ui {

namespace {

constexpr float kCardMargin = 12.0f;
constexpr float kCardRounding = 4.0f;
constexpr const char* kCardBorderKey = "##card_border";

// A button at least `min_size`, grown to its label plus the frame padding.
ImVec2 button_size(const char* label, ImVec2 min_size) {
  // The last argument leaves out anything after "##", as the drawn label does. The measure uses
  // the current font, so callers push theirs first.
  const ImVec2 label_size = ImGui::CalcTextSize(label, nullptr, true);
  const ImVec2 pad = ImGui::GetStyle().FramePadding;
  // With a padding of 12 at scale 1 and a minimum width of 120, a label 80 wide gives 120 and one
  // 110 wide gives 134.
  return ImVec2(std::max(px(min_size.x), label_size.x + 2 * pad.x), std::max(px(min_size.y), label_size.y + 2 * pad.y));
}

// Moves the right edge of the current window's content region by `dx`, so
// that wrapping, right alignment and the available width inside a card stop
// at the card's inner margin.
void shift_content_right_edge(float dx) {
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  // Both rectangles must move together: GetContentRegionMax normally reads the first, wrapping at
  // position 0 the second. The shift lasts until it is undone, so end_card adds back what
  // begin_card took.
  window->ContentRegionRect.Max.x += dx;
  window->WorkRect.Max.x += dx;
}

}  // namespace

void text(const Fonts& fonts, FontFamily family, float size, const ImVec4& colour, std::string_view s, bool wrap) {
  ImGui::PushFont(fonts.get(family, size));
  ImGui::PushStyleColor(ImGuiCol_Text, colour);
  if (wrap) ImGui::PushTextWrapPos(0.0f);
  // The explicit end lets a view without a terminating null be drawn, and a percent sign in the
  // text is not taken as a format.
  ImGui::TextUnformatted(s.data(), s.data() + s.size());
  if (wrap) ImGui::PopTextWrapPos();
  ImGui::PopStyleColor();
  ImGui::PopFont();
}

void fitted_text(const Fonts& fonts, FontFamily family, float size, const ImVec4& colour, std::string_view s,
                 float width, Keep keep) {
  const ImFont* font = fonts.get(family, size);
  const auto measure = [font](std::string_view t) {
    // FLT_MAX sets no width limit and 0 turns wrapping off, so this is the width of the text at
    // the font's baked size.
    return font->CalcTextSizeA(font->FontSize, FLT_MAX, 0.0f, t.data(), t.data() + t.size()).x;
  };
  const std::string shown = shorten_to_width(s, std::max(0.0f, width), measure, keep);
  text(fonts, family, size, colour, shown);
  // The hover test refers to the text just drawn, so nothing may be drawn in between. The tooltip
  // then shows the full string.
  if (shown.size() != s.size() && ImGui::IsItemHovered()) {
    ImGui::BeginTooltip();
    ImGui::PushTextWrapPos(px(520.0f));
    ImGui::TextUnformatted(s.data(), s.data() + s.size());
    ImGui::PopTextWrapPos();
    ImGui::EndTooltip();
  }
}

float text_width(const Fonts& fonts, FontFamily family, float size, std::string_view s) {
  ImGui::PushFont(fonts.get(family, size));
  const float width = ImGui::CalcTextSize(s.data(), s.data() + s.size()).x;
  ImGui::PopFont();
  return width;
}

// The cursor already stands below the last item and its spacing, so this gap comes on top of
// ItemSpacing.
void vspace(float height) { ImGui::SetCursorPosY(ImGui::GetCursorPosY() + px(height)); }

// SameLine(x) would count x from the start of the innermost group.
void same_line_at(float x) {
  ImGui::SameLine();
  ImGui::SetCursorPosX(x);
}

// The cursor is read before SameLine, so the lower bound is the start of the next line, not the
// end of the previous item. With a right edge at 300, a width of 80 starts at 220.
void same_line_right(float width) { same_line_at(std::max(ImGui::GetCursorPosX(), ImGui::GetContentRegionMax().x - width)); }

void dialog_heading(const Fonts& fonts, std::string_view title, bool is_error) {
  text(fonts, FontFamily::Bold, 19.0f, is_error ? colour::kRed : colour::kText, title);
  const float width = std::max(ImGui::GetContentRegionAvail().x, px(360.0f));
  const ImVec2 p = ImGui::GetCursorScreenPos();
  ImGui::GetWindowDrawList()->AddRectFilled(p, ImVec2(p.x + width, p.y + px(2.0f)), packed(colour::kDarkRed));
  // The dummy makes the rule count as content, which holds an auto-sized dialog at 360 logical
  // pixels or wider.
  ImGui::Dummy(ImVec2(width, px(2.0f)));
  vspace(4.0f);
}

void state_border(ImVec2 min, ImVec2 max, bool hovered, bool active) {
  const ImGuiStyle& style = ImGui::GetStyle();
  if (style.FrameBorderSize <= 0.0f) return;
  // Active wins over hovered. GetColorU32 applies the style's alpha, so the border fades along
  // with a disabled button.
  const ImU32 colour = ImGui::GetColorU32(active ? colour::kRed : hovered ? colour::kAccent : style.Colors[ImGuiCol_Border]);
  ImGui::GetWindowDrawList()->AddRect(min, max, colour, style.FrameRounding, 0, style.FrameBorderSize);
}

// The size is in physical pixels, unlike the minimum given to button_size; 0 fits the label on
// that axis.
bool button(const char* label, ImVec2 size, bool enabled) {
  ImGui::BeginDisabled(!enabled);
  const ImVec4 border = ImGui::GetStyleColorVec4(ImGuiCol_Border);
  // ImGui's own border is made transparent so that only state_border's shows. The caller's colour
  // must be back before that call, which reads it from the style for the idle state.
  ImGui::PushStyleColor(ImGuiCol_Border, ImVec4(0.0f, 0.0f, 0.0f, 0.0f));
  const bool clicked = ImGui::Button(label, size);
  ImGui::PopStyleColor();
  ImGui::PushStyleColor(ImGuiCol_Border, border);
  state_border(ImGui::GetItemRectMin(), ImGui::GetItemRectMax(), ImGui::IsItemHovered(), ImGui::IsItemActive());
  ImGui::PopStyleColor();
  ImGui::EndDisabled();
  return clicked && enabled;
}

bool small_button(const char* label, bool enabled) {
  // Without vertical padding the button is only as high as its text, so it fits within a line.
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(ImGui::GetStyle().FramePadding.x, 0.0f));
  const bool clicked = button(label, ImVec2(0.0f, 0.0f), enabled);
  ImGui::PopStyleVar();
  return clicked;
}

bool primary_button(const Fonts& fonts, const char* label, bool enabled) {
  ImGui::PushFont(fonts.get(FontFamily::Bold, kBodySize));
  ImGui::PushStyleColor(ImGuiCol_Text, rgb(0xFFFFFF));
  ImGui::PushStyleColor(ImGuiCol_Button, colour::kAccent);
  ImGui::PushStyleColor(ImGuiCol_ButtonHovered, colour::kRed);
  ImGui::PushStyleColor(ImGuiCol_ButtonActive, colour::kDarkRed);
  const bool clicked = button(label, button_size(label, ImVec2(120.0f, 32.0f)), enabled);
  ImGui::PopStyleColor(4);
  ImGui::PopFont();
  return clicked;
}

bool secondary_button(const char* label, bool enabled) {
  return button(label, button_size(label, ImVec2(100.0f, 32.0f)), enabled);
}

void status_line(const Fonts& fonts, const ImVec4& dot, std::string_view s) {
  ImGui::PushFont(fonts.get(FontFamily::Bold, 16.0f));
  const float line = ImGui::GetTextLineHeight();
  const ImVec2 p = ImGui::GetCursorScreenPos();
  // A radius of 5 around 6 leaves 1 logical pixel on either side within the 12 reserved below.
  // status_card in the side panel subtracts the same 12 and the item spacing when it shortens
  // names, so the two must change together.
  ImGui::GetWindowDrawList()->AddCircleFilled(ImVec2(p.x + px(6.0f), p.y + line / 2.0f), px(5.0f), packed(dot), 16);
  ImGui::Dummy(ImVec2(px(12.0f), line));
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
  // A draw list cannot be split again before it is merged, so cards must not be nested.
  ImGui::GetWindowDrawList()->ChannelsSplit(2);
  ImGui::GetWindowDrawList()->ChannelsSetCurrent(1);
  ImGui::GetStateStorage()->SetInt(ImGui::GetID(kCardBorderKey), static_cast<int>(packed(border)));
  const ImVec2 start = ImGui::GetCursorScreenPos();
  ImGui::BeginGroup();
  ImGui::SetCursorScreenPos(ImVec2(start.x + px(kCardMargin), start.y + px(kCardMargin)));
  // The outer group starts at the card's corner, this inner one at the margin, so that end_card
  // can measure the content alone.
  ImGui::BeginGroup();
  shift_content_right_edge(-px(kCardMargin));
}

void end_card() {
  const float margin = px(kCardMargin);
  // The edge goes back before the frame is computed, as the frame reaches to the full content
  // width.
  shift_content_right_edge(margin);
  ImGui::EndGroup();
  const ImVec2 inner_min = ImGui::GetItemRectMin();
  const ImVec2 inner_max = ImGui::GetItemRectMax();
  const ImVec2 min(inner_min.x - margin, inner_min.y - margin);
  // The card fills the available width, but content that overflows it widens the frame: with a
  // right edge at 300 and a margin of 12, content reaching 310 gives 322.
  const ImVec2 max(std::max(ImGui::GetContentRegionMax().x + ImGui::GetWindowPos().x, inner_max.x + margin),
                   inner_max.y + margin);
  ImGui::SetCursorScreenPos(ImVec2(min.x, max.y));
  // This item of no height stretches the outer group over the margins, so the next item starts
  // below the frame.
  ImGui::Dummy(ImVec2(max.x - min.x, 0.0f));
  ImGui::EndGroup();

  ImDrawList* dl = ImGui::GetWindowDrawList();
  // Channel 0 is merged beneath channel 1, so the fill drawn now still lies behind the content.
  dl->ChannelsSetCurrent(0);
  dl->AddRectFilled(min, max, packed(colour::kFaint), px(kCardRounding));
  const auto border = static_cast<ImU32>(ImGui::GetStateStorage()->GetInt(ImGui::GetID(kCardBorderKey)));
  dl->AddRect(min, max, border, px(kCardRounding), 0, 1.0f);
  dl->ChannelsMerge();
}

void spinner() {
  const float size = ImGui::GetTextLineHeight();
  const ImVec2 p = ImGui::GetCursorScreenPos();
  const ImVec2 centre(p.x + size / 2.0f, p.y + size / 2.0f);
  // Six radians a second make a full turn in about 1.05 seconds; the arc covers three quarters of
  // the circle.
  const float start = static_cast<float>(ImGui::GetTime() * 6.0);
  ImDrawList* dl = ImGui::GetWindowDrawList();
  dl->PathArcTo(centre, size / 2.0f - px(2.0f), start, start + 1.5f * std::numbers::pi_v<float>, 24);
  dl->PathStroke(packed(colour::kMuted), 0, px(2.0f));
  ImGui::Dummy(ImVec2(size, size));
}

}  // namespace velmora::ui
