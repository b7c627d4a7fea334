// The content of each panel of the main window, drawn between begin_panel
// and end_panel of its panel (main_window.cpp lays the panels out).
#pragma once

#include <chrono>

#include "ui/app/app.h"
#include "ui/view/panels.h"
#include "ui/view/theme.h"

namespace velmora::ui {

// How often the window redraws while something moves: the busy footer, the
// spinners.
inline constexpr auto kAnimationFrameInterval = std::chrono::milliseconds(100);

// Logo, titles and the server drop-down.
void draw_header(App& app, const Fonts& fonts);
// The running task's caption, "Отмена" and progress bar; or the folder line.
void draw_footer(App& app, const Fonts& fonts);
// The cards and, pinned to the bottom, the action block; `layout` keeps the
// update cards' height from frame to frame.
void draw_side_panel(App& app, const Fonts& fonts, PanelLayout& layout);
// "НОВОСТИ" and the news cards, or what stands in for them.
void draw_news(App& app, const Fonts& fonts);

// The logo: a dark red rounded square with a red star, `size` pixels wide.
void draw_logo(float size);

}  // namespace velmora::ui
