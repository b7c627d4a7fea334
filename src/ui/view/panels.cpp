/*
 * Splits the viewport into the five panel rectangles and wraps each panel's content in a window,
 * an inset child and a measuring group. Margins and fixed sizes are logical and scaled here, while
 * the content heights in PanelLayout are used as they are, in the physical pixels end_panel
 * returns. A height measured in one frame can therefore size the header or footer in the next.
 */
#include "ui/view/panels.h"

#include <algorithm>

#include "ui/view/theme.h"

namespace velmora::ui {

namespace {

constexpr ImGuiWindowFlags kPanelFlags = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                                         ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoBringToFrontOnFocus |
                                         ImGuiWindowFlags_NoScrollWithMouse | ImGuiWindowFlags_NoNavFocus;

Margins scaled(const Margins& m) { return {px(m.left), px(m.right), px(m.top), px(m.bottom)}; }

}  // namespace

void begin_panel(const PanelSpec& spec, ImVec2 pos, ImVec2 size) {
  ImGui::SetNextWindowPos(pos);
  ImGui::SetNextWindowSize(size);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0f);
  // Without this, ImGui's minimum window size would make the header line thicker than its 2
  // logical pixels.
  ImGui::PushStyleVar(ImGuiStyleVar_WindowMinSize, ImVec2(0, 0));
  ImGui::PushStyleColor(ImGuiCol_WindowBg, rgb(spec.fill));
  ImGui::Begin(spec.id, nullptr, kPanelFlags);
  ImGui::PopStyleColor();
  // Begin has read these values, so they go before the content can inherit them.
  ImGui::PopStyleVar(4);

  const Margins m = scaled(spec.margins);
  // Margins larger than the panel give 0, since BeginChild would count a negative extent back from
  // the far edge.
  ImVec2 inner(std::max(0.0f, size.x - m.left - m.right), std::max(0.0f, size.y - m.top - m.bottom));
  ImGui::SetCursorPos(ImVec2(m.left, m.top));
  ImGui::BeginChild("content", inner, false, kPanelFlags | ImGuiWindowFlags_NoBackground);
  ImGui::BeginGroup();
}

float end_panel() {
  ImGui::EndGroup();
  // The last item is still the content group here; after EndChild it would be the child, whose
  // size is the panel's and not the content's.
  float height = ImGui::GetItemRectSize().y;
  ImGui::EndChild();
  ImGui::End();
  return height;
}

PanelRects layout_panels(ImVec2 pos, ImVec2 size, const PanelLayout& layout) {
  const Margins hm = scaled(kHeaderPanel.margins);
  const Margins fm = scaled(kFooterPanel.margins);
  const float min_content = px(kMinContentHeight);
  const float line_h = px(kHeaderLineHeight);
  const float header_h = std::max(layout.header_content, min_content) + hm.top + hm.bottom;
  const float footer_h = std::max(layout.footer_content, min_content) + fm.top + fm.bottom;

  PanelRects r;
  r.header_pos = pos;
  r.header_size = ImVec2(size.x, header_h);
  r.line_pos = ImVec2(pos.x, pos.y + header_h);
  r.line_size = ImVec2(size.x, line_h);
  r.footer_pos = ImVec2(pos.x, pos.y + size.y - footer_h);
  r.footer_size = ImVec2(size.x, footer_h);
  const float middle_top = r.line_pos.y + line_h;
  const float middle_h = std::max(0.0f, r.footer_pos.y - middle_top);
  // The side panel gets its width first: at scale 1 a width of 1000 gives 340 and 660, a width of
  // 300 gives 300 and 0.
  const float side_w = std::min(px(kSidePanelWidth), size.x);
  r.side_pos = ImVec2(pos.x + size.x - side_w, middle_top);
  r.side_size = ImVec2(side_w, middle_h);
  r.central_pos = ImVec2(pos.x, middle_top);
  r.central_size = ImVec2(std::max(0.0f, size.x - side_w), middle_h);
  return r;
}

}  // namespace velmora::ui
