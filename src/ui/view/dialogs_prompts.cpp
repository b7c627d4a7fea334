// The notice and the five prompts, laid out from their PromptView.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <string>

#include "ui/view/dialog_views.h"
#include "ui/view/widgets.h"

namespace velmora::ui {

namespace {

const ImVec4& tone_colour(Tone tone) {
  switch (tone) {
    case Tone::Muted:
      return colour::kMuted;
    case Tone::Amber:
      return colour::kAmber;
    case Tone::Normal:
      break;
  }
  return colour::kText;
}

constexpr float kHeadingBarMinWidth = 360.0f;

// `s` on one line per line break, in `font` at its baked size.
float text_width(const ImFont* font, const std::string& s) {
  return font->CalcTextSizeA(font->FontSize, FLT_MAX, 0.0f, s.c_str(), s.c_str() + s.size()).x;
}

float button_width(const ImFont* font, const std::string& label, float min_width) {
  return std::max(px(min_width), text_width(font, label) + 2.0f * ImGui::GetStyle().FramePadding.x);
}

// Room the toolkit's word wrapping needs beyond a line's measured width: it
// sums the same advances in another order and breaks a line that fills the
// width exactly.
constexpr float kWrapSlack = 2.0f;

}  // namespace

float prompt_width(const Fonts& fonts, const PromptView& view) {
  float width = std::max(px(kHeadingBarMinWidth), text_width(fonts.get(FontFamily::Bold, 19.0f), view.title));
  const ImFont* body = fonts.get(FontFamily::Proportional, kBodySize);
  for (const PromptParagraph& paragraph : view.body)
    width = std::max(width, std::ceil(text_width(body, paragraph.text)) + kWrapSlack);
  float row = 0.0f;
  for (std::size_t i = 0; i < view.buttons.size(); ++i) {
    if (i > 0) row += ImGui::GetStyle().ItemSpacing.x;
    row += i == 0 ? button_width(fonts.get(FontFamily::Bold, kBodySize), view.buttons[i].label, 120.0f)
                  : button_width(ImGui::GetFont(), view.buttons[i].label, 100.0f);
  }
  return std::min(std::max(width, row), px(kDialogContentWidth));
}

DialogAction draw_prompt(const Fonts& fonts, const PromptView& view) {
  dialog_heading(fonts, view.title, view.title_is_error);
  for (const PromptParagraph& paragraph : view.body)
    text(fonts, FontFamily::Proportional, kBodySize, tone_colour(paragraph.tone), paragraph.text);
  vspace(8.0f);
  DialogAction result = action::None{};
  for (std::size_t i = 0; i < view.buttons.size(); ++i) {
    const PromptButton& button = view.buttons[i];
    if (i > 0) ImGui::SameLine();
    const bool clicked = i == 0 ? primary_button(fonts, button.label.c_str(), button.enabled)
                                : secondary_button(button.label.c_str(), button.enabled);
    if (clicked) result = button.action;
  }
  return result;
}

}  // namespace velmora::ui
