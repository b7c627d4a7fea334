// The launcher's main window: the five panels of panels.h with their
// content, drawn every frame from App. Clicks on the window's controls call
// App's reactions at once; the open dialog is drawn afterwards by the
// dialog layer (dialogs.h). Main thread only, between NewFrame and Render.
#pragma once

#include "ui/app/app.h"
#include "ui/view/panels.h"
#include "ui/view/theme.h"

namespace velmora::ui {

// Draws header, header line, footer, side panel and news over the main
// viewport; `layout` carries the panels' content heights to the next frame.
void draw_main_window(App& app, const Fonts& fonts, PanelLayout& layout);

}  // namespace velmora::ui
