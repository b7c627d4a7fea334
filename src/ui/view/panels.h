// The window's frame: five fixed panels (header, header line, footer, side
// panel, central area) laid out every frame over the whole viewport. Each
// panel is a borderless ImGui window; the caller draws its content between
// begin and end.
#pragma once

#include <cstdint>

#include <imgui.h>

namespace velmora::ui {

struct Margins {
  float left, right, top, bottom;
};

struct PanelSpec {
  const char* id;
  Margins margins;
  std::uint32_t fill;  // 0xRRGGBB
};

inline constexpr PanelSpec kHeaderPanel{"header", {18, 18, 12, 12}, 0x0E0E10};
inline constexpr PanelSpec kHeaderLinePanel{"header_line", {0, 0, 0, 0}, 0x6E1014};
inline constexpr PanelSpec kFooterPanel{"footer", {18, 18, 10, 10}, 0x0E0E10};
inline constexpr PanelSpec kSidePanel{"side", {14, 14, 14, 14}, 0x161619};
inline constexpr PanelSpec kCentralPanel{"central", {18, 12, 14, 10}, 0x0E0E10};

inline constexpr float kHeaderLineHeight = 2.0f;
inline constexpr float kSidePanelWidth = 340.0f;
inline constexpr float kMinContentHeight = 20.0f;

// Remembers the content height of the panels that size to their content, so
// that the next frame can give them their height; likewise the heights of
// the side panel's cards (0 until they were drawn once).
struct PanelLayout {
  float header_content = kMinContentHeight;
  float footer_content = kMinContentHeight;
  float info_cards = 0.0f;    // status and message of the day
  float update_cards = 0.0f;  // update offer and staged update
};

// Sizes here are logical pixels; the layout scales them (px).

// Opens the panel over `rect` (position, size) and returns with the cursor at
// the panel's inner top-left corner. Must be paired with end_panel.
void begin_panel(const PanelSpec& spec, ImVec2 pos, ImVec2 size);
// Closes the panel; returns the height of what was drawn in it.
float end_panel();

// The rectangles of the five panels for a viewport, in drawing order.
struct PanelRects {
  ImVec2 header_pos, header_size;
  ImVec2 line_pos, line_size;
  ImVec2 footer_pos, footer_size;
  ImVec2 side_pos, side_size;
  ImVec2 central_pos, central_size;
};
PanelRects layout_panels(ImVec2 viewport_pos, ImVec2 viewport_size, const PanelLayout& layout);

}  // namespace velmora::ui
