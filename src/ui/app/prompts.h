// What the notice and the five prompts show: heading, body paragraphs with
// their tone, and the row of buttons with the action each returns. Decided
// from plain values so that it is tested without a window; ui/view only lays
// a PromptView out (the first button primary, the others secondary).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ui/app/dialogs.h"

namespace velmora::ui {

class App;

// The colour a body paragraph is drawn in.
enum class Tone { Normal, Muted, Amber };

struct PromptParagraph {
  std::string text;
  Tone tone = Tone::Normal;
  friend bool operator==(const PromptParagraph&, const PromptParagraph&) = default;
};

struct PromptButton {
  std::string label;
  DialogAction action;
  bool enabled = true;
};

struct PromptView {
  std::string title;
  bool title_is_error = false;
  std::vector<PromptParagraph> body;
  std::vector<PromptButton> buttons;
};

// What the prompts read of the application besides their own payload.
struct PromptContext {
  std::string game_folder;                  // the effective game folder's text; empty without one
  std::uint64_t download_threads = 4;       // the configuration's thread count
  std::optional<std::uint64_t> free_space;  // free bytes on the game folder's drive, when known
  bool busy = false;                        // a task is running
};

// The context from the application's current state.
PromptContext prompt_context(const App& app);

// The view of a notice or prompt; none for the registration and settings
// dialogs, which have forms of their own.
std::optional<PromptView> prompt_view(const Dialog& dialog, const PromptContext& context);

}  // namespace velmora::ui
