/*
 * Draws the launcher's permanent window afresh each frame from App's state. draw_main_window gets
 * the panel rectangles from layout_panels, fills the panels in turn and stores the measured header
 * and footer content in PanelLayout, where the next frame's layout finds it. The header ends in
 * the server list, and the footer shows either the running task or the game folder with the
 * version. Choosing a server or pressing "Отмена" calls App directly, so no action is returned.
 * Besides ImGui widgets, parts such as the logo and the moving band go straight to the draw list
 * and must reserve their own space.
 */
#include "ui/view/main_window.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <numbers>
#include <string>

#include <imgui_internal.h>

#include "platform/platform.h"
#include "ui/app/presentation.h"
#include "ui/app/version.h"
#include "ui/view/main_window_parts.h"
#include "ui/view/widgets.h"

namespace velmora::ui {

namespace {

// Unscaled sizes; every use passes them through px().
constexpr float kLogoSize = 46.0f;
constexpr float kServerComboWidth = 170.0f;
constexpr float kProgressHeight = 18.0f;
constexpr float kMinProgressWidth = 96.0f;

// The server drop-down: the configured names, the selected one shown. An
// interactive widget of the scheme: filled #2A2728 (#3A2A2B under the
// pointer, #302A2B open), its border drawn in the colour of its state.
void server_combo(App& app) {
  const auto& servers = app.config.servers;
  const std::uint64_t selected = app.config.selected;
  // A selection outside the list shows an empty name instead of reading past the end.
  const std::string preview = selected < servers.size() ? servers[selected].name : std::string();
  const bool busy = app.busy();
  // The frame's rectangle is taken before BeginCombo, which moves the cursor on and, when open,
  // makes the list the current window. The border is drawn from it at the end.
  const ImVec2 min = ImGui::GetCursorScreenPos();
  const ImVec2 max(min.x + px(kServerComboWidth), min.y + ImGui::GetFrameHeight());
  // Read before the border colour is pushed as transparent, because the open list still needs the
  // real one.
  const ImVec4 border = ImGui::GetStyleColorVec4(ImGuiCol_Border);
  // BeginCombo's list is the popup "##ComboPopup" under the combo's id.
  const ImGuiID popup = ImHashStr("##ComboPopup", 0, ImGui::GetID("##server"));
  // BeginCombo reports the open state only after it has drawn the frame, too late to choose the
  // fill, so the popup is asked beforehand.
  const bool was_open = ImGui::IsPopupOpen(popup, ImGuiPopupFlags_None);
  // The server cannot be changed while a task runs.
  ImGui::BeginDisabled(busy);
  ImGui::PushStyleColor(ImGuiCol_FrameBg, was_open ? rgb(0x302A2B) : ImGui::GetStyleColorVec4(ImGuiCol_Button));
  ImGui::PushStyleColor(ImGuiCol_FrameBgHovered, ImGui::GetStyleColorVec4(ImGuiCol_ButtonHovered));
  // Hides the combo's own border, as state_border draws one afterwards in the colour of the state.
  ImGui::PushStyleColor(ImGuiCol_Border, ImVec4(0.0f, 0.0f, 0.0f, 0.0f));
  // The open list's padding: the scheme's spacing, not the dialogs' margin.
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(ImGui::GetStyle().WindowPadding.x, px(4.0f)));
  ImGui::SetNextItemWidth(px(kServerComboWidth));
  const bool open = ImGui::BeginCombo("##server", preview.c_str());
  const bool hovered = !open && ImGui::IsItemHovered();
  // Popped before the entries are drawn, so the overrides reach only the combo's frame and the
  // list's window. The count must match the three colours pushed above.
  ImGui::PopStyleVar();
  ImGui::PopStyleColor(3);
  if (open) {
    // The list's own frame, which the pushed border colour left out.
    const ImVec2 list = ImGui::GetWindowPos(), size = ImGui::GetWindowSize();
    ImGui::GetWindowDrawList()->AddRect(list, ImVec2(list.x + size.x, list.y + size.y), packed(border),
                                        ImGui::GetStyle().PopupRounding);
    for (std::size_t i = 0; i < servers.size(); ++i) {
      ImGui::PushID(static_cast<int>(i));
      // Picking the entry that is already selected does nothing; select_server is called only for
      // a change.
      if (ImGui::Selectable(servers[i].name.c_str(), i == selected) && i != selected) app.select_server(i);
      ImGui::PopID();
    }
    // Belongs to a BeginCombo that returned true; calling it for a closed list would be an error.
    ImGui::EndCombo();
  }
  // Open counts as under the pointer: the accent border.
  state_border(min, max, hovered || open || was_open, false);
  ImGui::EndDisabled();
}

// A bar 18 high: filled to the fraction with its label, or a band running
// through it while the total is not known.
void progress(const ProgressBar& bar) {
  // Takes the rest of the row but never less than the minimum, even if the panel is narrower.
  const ImVec2 size(std::max(ImGui::GetContentRegionAvail().x, px(kMinProgressWidth)), px(kProgressHeight));
  if (!bar.indeterminate) {
    ImGui::ProgressBar(bar.fraction, size, bar.label.c_str());
    return;
  }
  const ImVec2 p = ImGui::GetCursorScreenPos();
  const ImVec2 end(p.x + size.x, p.y + size.y);
  const float rounding = ImGui::GetStyle().FrameRounding;
  ImDrawList* dl = ImGui::GetWindowDrawList();
  dl->AddRectFilled(p, end, packed(ImGui::GetStyleColorVec4(ImGuiCol_FrameBg)), rounding);
  // The band is a quarter of the bar and crosses it in 1.6 seconds. On a bar 400 wide it is 100
  // wide, and its left edge runs from -100 to 400 relative to the bar, standing at 150 halfway. It
  // thus enters and leaves completely, and the restart is not seen.
  const float band = size.x * 0.25f;
  const float phase = static_cast<float>(std::fmod(ImGui::GetTime(), 1.6) / 1.6);
  const float left = p.x - band + phase * (size.x + band);
  dl->PushClipRect(p, end, true);
  dl->AddRectFilled(ImVec2(std::max(left, p.x), p.y), ImVec2(std::min(left + band, end.x), end.y),
                    packed(colour::kAccent), rounding);
  dl->PopClipRect();
  dl->AddRect(p, end, packed(ImGui::GetStyleColorVec4(ImGuiCol_Border)), rounding);
  // Draw list calls take no room in the layout; this reserves the bar's.
  ImGui::Dummy(size);
}

// Dereferences running_task, so it may be called only while a task exists; draw_footer asks busy()
// first.
void draw_footer_busy(App& app, const Fonts& fonts) {
  const RunningTask& task = *app.running_task;
  const std::string caption = footer_caption(task.progress->label(), task.kind);
  const char* cancel = "Отмена";
  const float cancel_width = ImGui::CalcTextSize(cancel).x + 2 * ImGui::GetStyle().FramePadding.x;

  // The caption takes what the speed and "Отмена" leave of the row.
  const float spacing = ImGui::GetStyle().ItemSpacing.x;
  const auto rate = app.transfer_rate.text();
  // Includes the gap before "Отмена". With 600 of row, a speed text of 80, a button of 60 and
  // spacing 8, this is 88 and the caption gets 600 - 88 - 60 - 8 = 444.
  const float rate_width = rate ? text_width(fonts, FontFamily::Proportional, kSmallSize, *rate) + spacing : 0.0f;
  const float caption_width =
      ImGui::GetContentRegionMax().x - ImGui::GetCursorPosX() - rate_width - cancel_width - spacing;
  ImGui::AlignTextToFramePadding();
  fitted_text(fonts, FontFamily::Proportional, kBodySize, colour::kText, caption, caption_width, Keep::Ends);
  if (rate) {
    same_line_right(rate_width + cancel_width);
    text(fonts, FontFamily::Proportional, kSmallSize, colour::kMuted, *rate);
  }
  same_line_right(cancel_width);
  // Disabled once cancelling has been requested, so it cannot be pressed twice for the same task.
  if (button(cancel, ImVec2(0.0f, 0.0f), !app.cancel_requested())) app.cancel_task();

  progress(progress_bar(task.progress->done(), task.progress->total()));
  // Asks for the next frame, so the figures and the band keep moving without any input.
  app.request_frame_within(kAnimationFrameInterval);
}

// The version keeps its full width at the right edge, and the folder line is shortened to what is
// left.
void draw_footer_idle(const App& app, const Fonts& fonts) {
  const auto folder_path = app.effective_game_folder();
  const std::string folder =
      folder_path ? "Папка игры: " + platform::path_text(*folder_path) : std::string("Папка игры не выбрана");
  const std::string version = std::string("Лаунчер v") + kLauncherVersion;
  const float width = text_width(fonts, FontFamily::Proportional, kSmallSize, version);
  const float folder_width =
      ImGui::GetContentRegionMax().x - ImGui::GetCursorPosX() - width - 2 * ImGui::GetStyle().ItemSpacing.x;
  fitted_text(fonts, FontFamily::Proportional, kSmallSize, colour::kMuted, folder, folder_width, Keep::Ends);
  same_line_right(width);
  text(fonts, FontFamily::Proportional, kSmallSize, colour::kMuted, version);
}

}  // namespace

void draw_logo(float size) {
  ImDrawList* dl = ImGui::GetWindowDrawList();
  const ImVec2 p = ImGui::GetCursorScreenPos();
  const float w = size, h = size;
  const float rounding = px(8.0f), inset = px(1.0f);
  dl->AddRectFilled(p, ImVec2(p.x + w, p.y + h), packed(colour::kLogoFill), rounding);
  dl->AddRect(ImVec2(p.x + inset, p.y + inset), ImVec2(p.x + w - inset, p.y + h - inset), packed(colour::kAccent),
              rounding, 0, px(2.0f));

  // A star standing on two points reaches 0.36 above its centre but only about 0.29 below, so it
  // is moved down a little. At size 100 the centre is at 53 and the star spans roughly 17 to 82,
  // leaving nearly equal margins.
  const ImVec2 c(p.x + w / 2, p.y + h / 2 + 0.03f * h);
  ImVec2 inner[5], tips[5];
  for (int k = 0; k < 5; ++k) {
    // Tips are 72 degrees apart, and subtracting pi/2 turns tip 0 straight up, as y grows
    // downwards. Inner corner k lies 36 degrees after tip k, halfway to the next one.
    const float a_in = static_cast<float>((2 * k + 1) * std::numbers::pi / 5 - std::numbers::pi / 2);
    const float a_tip = static_cast<float>(2 * k * std::numbers::pi / 5 - std::numbers::pi / 2);
    inner[k] = ImVec2(c.x + 0.145f * w * std::cos(a_in), c.y + 0.145f * w * std::sin(a_in));
    tips[k] = ImVec2(c.x + 0.36f * w * std::cos(a_tip), c.y + 0.36f * w * std::sin(a_tip));
  }
  const ImU32 red = packed(colour::kRed);
  // A star is not convex, so it is put together from the inner pentagon and five triangles. Tip k
  // stands between inner corners k and k - 1; (k + 4) % 5 is that previous corner, wrapping 0 to
  // 4.
  dl->AddConvexPolyFilled(inner, 5, red);
  for (int k = 0; k < 5; ++k) dl->AddTriangleFilled(tips[k], inner[k], inner[(k + 4) % 5], red);
  ImGui::Dummy(ImVec2(w, h));
}

void draw_header(App& app, const Fonts& fonts) {
  // One row as high as its tallest part, every part centred on it: the
  // logo, the title block, and at the right edge the drop-down with its
  // label before it.
  const ImVec2 top = ImGui::GetCursorPos();
  const float logo = px(kLogoSize);
  // The height of the title block, needed before it is drawn: both font sizes and the spacing
  // between the lines.
  const float block = fonts.get(FontFamily::Bold, 26.0f)->FontSize + ImGui::GetStyle().ItemSpacing.y +
                      fonts.get(FontFamily::Proportional, kBodySize)->FontSize;
  const float row = std::max(logo, block);
  // Centres a part of the given height in the row, rounded down to whole pixels. With a row of 46
  // and a block of 43 the offset is 1.
  const auto at = [&](float x, float height) { ImGui::SetCursorPos(ImVec2(x, top.y + std::floor((row - height) / 2.0f))); };

  // Each part is placed on its own, not continuing a line: a line would
  // lend the next part its height.
  at(top.x, logo);
  draw_logo(logo);
  const float block_x = top.x + logo + px(6.0f);
  at(block_x, block);
  ImGui::BeginGroup();
  text(fonts, FontFamily::Bold, 26.0f, colour::kText, "VELMORA");
  text(fonts, FontFamily::Proportional, kBodySize, colour::kMuted, header_game_title(app.status));
  ImGui::EndGroup();

  // The right side is placed backwards from the edge: first the combo's left edge, then the label
  // one spacing before it.
  const float combo_x = ImGui::GetContentRegionMax().x - px(kServerComboWidth);
  const char* label = "Сервер:";
  const float label_x = combo_x - ImGui::GetStyle().ItemSpacing.x - ImGui::CalcTextSize(label).x;
  at(label_x, ImGui::GetTextLineHeight());
  text(fonts, FontFamily::Proportional, kBodySize, colour::kMuted, label);
  at(combo_x, ImGui::GetFrameHeight());
  server_combo(app);
  // The row's full height, whatever stood lowest.
  ImGui::SetCursorPos(top);
  // With the cursor back at the top, this claims the whole row, so whatever follows starts below
  // its tallest part.
  ImGui::Dummy(ImVec2(1.0f, row));
}

void draw_footer(App& app, const Fonts& fonts) {
  if (app.busy())
    draw_footer_busy(app, fonts);
  else
    draw_footer_idle(app, fonts);
}

void draw_main_window(App& app, const Fonts& fonts, PanelLayout& layout) {
  const ImGuiViewport* vp = ImGui::GetMainViewport();
  // Uses the content sizes stored during the previous frame, so a change in header or footer
  // height takes effect one frame later.
  const PanelRects r = layout_panels(vp->WorkPos, vp->WorkSize, layout);
  begin_panel(kHeaderPanel, r.header_pos, r.header_size);
  draw_header(app, fonts);
  // end_panel returns the measured content, kept here for the next layout. The footer does the
  // same, while the side panel receives `layout` itself.
  layout.header_content = end_panel();
  begin_panel(kHeaderLinePanel, r.line_pos, r.line_size);
  end_panel();
  begin_panel(kFooterPanel, r.footer_pos, r.footer_size);
  draw_footer(app, fonts);
  layout.footer_content = end_panel();
  begin_panel(kSidePanel, r.side_pos, r.side_size);
  draw_side_panel(app, fonts, layout);
  end_panel();
  begin_panel(kCentralPanel, r.central_pos, r.central_size);
  draw_news(app, fonts);
  end_panel();
}

}  // namespace velmora::ui
