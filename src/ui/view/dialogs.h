// The dialog layer: the one open dialog of App drawn as a modal window over
// a dimmed backdrop, and what it returned this frame.
#pragma once

#include <optional>

#include "ui/app/app.h"
#include "ui/view/theme.h"

namespace velmora::ui {

// Where the open dialog stands: placed when it opens, then kept there while
// its content changes (a message appearing under a field grows only its
// bottom edge). Held by the frame loop from frame to frame.
struct DialogPlacement {
  int shown = -1;                // which dialog was placed (dialog_kind); -1: none
  std::optional<float> top;      // its top edge, once it has been shown
};

// Takes App's dialog out of its slot, draws it centred (content at most 520
// wide) over a black backdrop of 100/255 opacity, at full dimness from its
// first frame, puts the possibly edited dialog back and returns its action.
// A click outside the dialog or Escape with no action becomes Close unless
// closes_on_dismiss says otherwise. None when no dialog is open. The caller
// then calls App::perform_action.
DialogAction draw_dialog_layer(App& app, const Fonts& fonts, DialogPlacement& placement);

}  // namespace velmora::ui
