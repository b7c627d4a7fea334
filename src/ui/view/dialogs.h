// The dialog layer: the one open dialog of App drawn as a modal window over
// a dimmed backdrop, and what it returned this frame.
#pragma once

#include "ui/app/app.h"
#include "ui/view/theme.h"

namespace velmora::ui {

// Takes App's dialog out of its slot, draws it centred (content at most 520
// wide) over a black backdrop of 100/255 opacity, puts the possibly edited
// dialog back and returns its action. A click outside the dialog or Escape
// with no action becomes Close unless closes_on_dismiss says otherwise.
// None when no dialog is open. The caller then calls App::perform_action.
DialogAction draw_dialog_layer(App& app, const Fonts& fonts);

}  // namespace velmora::ui
