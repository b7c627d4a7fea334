// The notice and the five prompts, laid out from their PromptView.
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

}  // namespace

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
