// The contents of the dialogs, drawn inside the modal frame of the dialog
// layer (ui/view/dialogs.h). Each draws one frame and returns what was
// clicked; action::None when nothing was. Main thread only.
#pragma once

#include <cstddef>

#include <imgui.h>

#include "ui/app/app.h"
#include "ui/app/prompts.h"
#include "ui/view/theme.h"

namespace velmora::ui {

// The widest the content of a dialog gets.
inline constexpr float kDialogContentWidth = 520.0f;

// A notice or prompt: heading, body paragraphs, then the button row (the
// first button primary, the others secondary).
DialogAction draw_prompt(const Fonts& fonts, const PromptView& view);

// The width a prompt's content takes: its widest heading, body line or
// button row, at least the heading bar's 360 and at most
// kDialogContentWidth (longer lines wrap).
float prompt_width(const Fonts& fonts, const PromptView& view);

// The width of the registration form's grid.
float registration_form_width();

// The registration form, or its success view once the account exists.
DialogAction draw_registration(const Fonts& fonts, RegistrationDialog& dialog);

// The settings form; reads whether a folder picker is open and whether the
// chosen folder holds the game.
DialogAction draw_settings(const Fonts& fonts, SettingsForm& form, const App& app);

// Input text callback (ImGuiInputTextFlags_CallbackEdit) that keeps the text
// at most *(const std::size_t*)UserData characters: what goes beyond the
// limit is taken back just before the cursor, that is from what was typed or
// pasted last.
int limit_characters(ImGuiInputTextCallbackData* data);

}  // namespace velmora::ui
