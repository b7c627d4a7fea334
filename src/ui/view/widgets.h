// The shared pieces of the launcher's look, used by the main window and the
// dialogs alike: text in a face and colour, the dialog heading, primary and
// secondary buttons, the status line, the card frame and the spinner.
// Main thread only, inside an ImGui window.
#pragma once

#include <string_view>

#include <imgui.h>

#include "ui/app/presentation.h"
#include "ui/view/theme.h"

namespace velmora::ui {

// Text in a face, size and colour, as one item; `wrap` wraps it at the
// window's content edge.
void text(const Fonts& fonts, FontFamily family, float size, const ImVec4& colour, std::string_view s,
          bool wrap = false);

// `s` shortened with "…" to at most `width` pixels (shorten_to_width); the
// whole text as a tooltip when it was shortened.
void fitted_text(const Fonts& fonts, FontFamily family, float size, const ImVec4& colour, std::string_view s,
                 float width, Keep keep);

// A colour as the draw list takes it.
inline ImU32 packed(const ImVec4& colour) { return ImGui::ColorConvertFloat4ToU32(colour); }

// The width of `s` drawn in a face and size.
float text_width(const Fonts& fonts, FontFamily family, float size, std::string_view s);

// Vertical space of `height` logical pixels.
void vspace(float height);

// Continues the current line so that an item `width` wide ends at the right
// edge of the content region (inside a card: at its inner margin).
void same_line_right(float width);
// Continues the current line at `x` in window coordinates, whatever group
// the cursor is in.
void same_line_at(float x);

// The title in bold 19 (red for an error), a dark red bar 2 high as wide as
// the dialog but at least 360, then 4 of space.
void dialog_heading(const Fonts& fonts, std::string_view title, bool is_error);

// The toolkit's button (a `size` of 0 fits the label) with its border drawn
// in the colour of its state, which the toolkit keeps at one colour: at rest
// #3A3435, under the pointer #C81E24, pressed #E02A30. Faded while
// disabled. True when clicked.
bool button(const char* label, ImVec2 size = ImVec2(0.0f, 0.0f), bool enabled = true);
// The same with no vertical padding.
bool small_button(const char* label, bool enabled = true);
// The border of the last item in the colour of its state, as button() draws
// it, over `min`–`max` (screen coordinates); `open` counts as hovered.
void state_border(ImVec2 min, ImVec2 max, bool hovered, bool active);

// White strong label on accent fill, at least 120 × 32. True when clicked.
bool primary_button(const Fonts& fonts, const char* label, bool enabled = true);
// The toolkit's plain button, at least 100 × 32. True when clicked.
bool secondary_button(const char* label, bool enabled = true);

// A 12 × 12 square with a filled circle of radius 5 in `dot`, then the
// text in bold 16.
void status_line(const Fonts& fonts, const ImVec4& dot, std::string_view s);

// A frame of the full available width around what is drawn between begin
// and end: inner margin 12, fill #1D1D21, corner radius 4, 1 px border.
void begin_card(const ImVec4& border);
void end_card();

// A small turning arc, as tall as a line of body text.
void spinner();

}  // namespace velmora::ui
