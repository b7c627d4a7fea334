#include "ui/view/dialogs.h"

#include <chrono>
#include <optional>
#include <utility>

#include <imgui.h>
#include <imgui_internal.h>

#include "ui/view/dialog_views.h"

namespace velmora::ui {

namespace {

// One modal serves every dialog; its content changes with the dialog.
constexpr const char* kModalId = "##dialog";
constexpr float kMargin = 18.0f;
constexpr float kScreenGap = 24.0f;  // kept free around a dialog taller than the window
constexpr std::chrono::milliseconds kSpinnerFrame{100};

constexpr ImGuiWindowFlags kModalFlags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize |
                                         ImGuiWindowFlags_NoMove | ImGuiWindowFlags_AlwaysAutoResize |
                                         ImGuiWindowFlags_NoSavedSettings;

// The modal stays open in the toolkit until told otherwise; without a dialog
// it is closed so that the main window takes the pointer again.
void close_modal_if_open() {
  if (ImGui::IsPopupOpen(kModalId)) ImGui::ClosePopupToLevel(0, true);
}

// The dialog frame of the colour scheme: fill #1D1D21, 1 px dark red border,
// corner radius 4, inner margin 18.
struct ModalStyle {
  ModalStyle() : content_border(ImGui::GetStyleColorVec4(ImGuiCol_Border)) {
    ImGui::PushStyleColor(ImGuiCol_PopupBg, colour::kFaint);
    ImGui::PushStyleColor(ImGuiCol_Border, colour::kDarkRed);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, px(ImVec2(kMargin, kMargin)));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, px(4.0f));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 1.0f);
  }
  ~ModalStyle() {
    ImGui::PopStyleVar(3);
    ImGui::PopStyleColor(2);
  }
  ModalStyle(const ModalStyle&) = delete;
  // The border colour of the scheme, for the dialog's content.
  const ImVec4 content_border;
  ModalStyle& operator=(const ModalStyle&) = delete;
};

// The forms: registration (or its success view) and settings.
DialogAction draw_form(App& app, const Fonts& fonts, Dialog& dialog) {
  if (auto* form = std::get_if<RegistrationDialog>(&dialog)) return draw_registration(fonts, *form);
  if (auto* form = std::get_if<SettingsForm>(&dialog)) return draw_settings(fonts, *form, app);
  return action::None{};
}

// The forms' content widths; 0 lets the window fit what is drawn.
float form_width(const Dialog& dialog) {
  if (const auto* form = std::get_if<RegistrationDialog>(&dialog)) return form->success ? 0.0f : registration_form_width();
  if (std::holds_alternative<SettingsForm>(dialog)) return px(kDialogContentWidth);
  return 0.0f;
}

// Inside the modal: a press of the left button outside its frame.
bool clicked_outside_current_window() {
  if (!ImGui::IsMouseClicked(ImGuiMouseButton_Left)) return false;
  const ImVec2 min = ImGui::GetWindowPos();
  const ImVec2 size = ImGui::GetWindowSize();
  return !ImGui::IsMouseHoveringRect(min, ImVec2(min.x + size.x, min.y + size.y), false);
}

// Which dialog is shown, for its placement: the variant, and for the
// registration its form or its success view.
int dialog_kind(const Dialog& dialog) {
  const auto* registration = std::get_if<RegistrationDialog>(&dialog);
  return static_cast<int>(dialog.index()) * 2 + (registration && registration->success ? 1 : 0);
}

bool escape_pressed() { return ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape), false); }

}  // namespace

DialogAction draw_dialog_layer(App& app, const Fonts& fonts, DialogPlacement& placement) {
  if (!app.dialog) {
    close_modal_if_open();
    placement = DialogPlacement{};
    return action::None{};
  }
  Dialog dialog = std::move(*app.dialog);
  app.dialog.reset();

  // A dialog opened this frame has no frame on screen yet: a click now
  // belongs to whatever opened it.
  const bool shown_before = ImGui::IsPopupOpen(kModalId);
  if (!shown_before) ImGui::OpenPopup(kModalId);
  // Another dialog in the slot is placed anew.
  if (!shown_before || placement.shown != dialog_kind(dialog)) placement = DialogPlacement{dialog_kind(dialog), {}};
  // The backdrop at its full dimness at once, not fading in.
  ImGui::GetCurrentContext()->DimBgRatio = 1.0f;

  const ImGuiViewport* viewport = ImGui::GetMainViewport();
  const float max_height = viewport->Size.y - 2 * px(kScreenGap);
  ImGui::SetNextWindowSizeConstraints(ImVec2(0.0f, 0.0f), ImVec2(px(kDialogContentWidth + 2 * kMargin), max_height));

  // The content width is set, not left to the window: the heading bar spans
  // the width it is given and would otherwise keep a dialog as wide as the
  // one before it.
  const std::optional<PromptView> prompt = prompt_view(dialog, prompt_context(app));
  const float width = prompt ? prompt_width(fonts, *prompt) : form_width(dialog);
  if (width > 0.0f) ImGui::SetNextWindowContentSize(ImVec2(width, 0.0f));
  if (placement.top) {
    // Centred across; the top edge stays, unless the grown dialog would
    // leave the window at the bottom.
    const ImGuiWindow* modal = ImGui::FindWindowByName(kModalId);
    const float height = modal ? modal->Size.y : 0.0f;
    const float top = std::max(viewport->Pos.y + px(kScreenGap),
                               std::min(*placement.top, viewport->Pos.y + viewport->Size.y - px(kScreenGap) - height));
    ImGui::SetNextWindowPos(ImVec2(viewport->GetCenter().x, top), ImGuiCond_Always, ImVec2(0.5f, 0.0f));
  } else {
    ImGui::SetNextWindowPos(viewport->GetCenter(), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
  }

  DialogAction result = action::None{};
  bool dismissed = false;
  {
    ModalStyle style;
    if (ImGui::BeginPopupModal(kModalId, nullptr, kModalFlags)) {
      // The frame's dark red border is the dialog's alone: what it holds
      // has the borders of the scheme.
      ImGui::PushStyleColor(ImGuiCol_Border, style.content_border);
      // Its first frame is measured, not shown; where the second one
      // stands, it stays.
      if (!placement.top && !ImGui::IsWindowAppearing()) placement.top = ImGui::GetWindowPos().y;
      // Texts wrap at the content width.
      ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + (width > 0.0f ? width : px(kDialogContentWidth)));
      result = prompt ? draw_prompt(fonts, *prompt) : draw_form(app, fonts, dialog);
      ImGui::PopTextWrapPos();
      ImGui::PopStyleColor();
      dismissed = shown_before && (clicked_outside_current_window() || escape_pressed());
      ImGui::EndPopup();
    }
  }
  if (dismissed && std::holds_alternative<action::None>(result) && closes_on_dismiss(dialog))
    result = action::Close{};
  // The spinner beside "Отправка…" turns only while frames come.
  if (const auto* registration = std::get_if<RegistrationDialog>(&dialog); registration && registration->sending)
    app.request_frame_within(kSpinnerFrame);
  app.dialog = std::move(dialog);
  return result;
}

}  // namespace velmora::ui
