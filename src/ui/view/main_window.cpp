#include "ui/view/main_window.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <numbers>
#include <string>

#include "platform/platform.h"
#include "ui/app/presentation.h"
#include "ui/app/version.h"
#include "ui/view/main_window_parts.h"
#include "ui/view/widgets.h"

namespace velmora::ui {

namespace {

constexpr float kLogoSize = 46.0f;
constexpr float kServerComboWidth = 170.0f;
constexpr float kProgressHeight = 18.0f;
constexpr float kMinProgressWidth = 96.0f;

// The server drop-down: the configured names, the selected one shown.
void server_combo(App& app) {
  const auto& servers = app.config.servers;
  const std::uint64_t selected = app.config.selected;
  const std::string preview = selected < servers.size() ? servers[selected].name : std::string();
  ImGui::BeginDisabled(app.busy());
  ImGui::SetNextItemWidth(kServerComboWidth);
  if (ImGui::BeginCombo("##server", preview.c_str())) {
    for (std::size_t i = 0; i < servers.size(); ++i) {
      ImGui::PushID(static_cast<int>(i));
      if (ImGui::Selectable(servers[i].name.c_str(), i == selected) && i != selected) app.select_server(i);
      ImGui::PopID();
    }
    ImGui::EndCombo();
  }
  ImGui::EndDisabled();
}

// A bar 18 high: filled to the fraction with its label, or a band running
// through it while the total is not known.
void progress(const ProgressBar& bar) {
  const ImVec2 size(std::max(ImGui::GetContentRegionAvail().x, kMinProgressWidth), kProgressHeight);
  if (!bar.indeterminate) {
    ImGui::ProgressBar(bar.fraction, size, bar.label.c_str());
    return;
  }
  const ImVec2 p = ImGui::GetCursorScreenPos();
  const ImVec2 end(p.x + size.x, p.y + size.y);
  const float rounding = ImGui::GetStyle().FrameRounding;
  ImDrawList* dl = ImGui::GetWindowDrawList();
  dl->AddRectFilled(p, end, packed(ImGui::GetStyleColorVec4(ImGuiCol_FrameBg)), rounding);
  const float band = size.x * 0.25f;
  const float phase = static_cast<float>(std::fmod(ImGui::GetTime(), 1.6) / 1.6);
  const float left = p.x - band + phase * (size.x + band);
  dl->PushClipRect(p, end, true);
  dl->AddRectFilled(ImVec2(std::max(left, p.x), p.y), ImVec2(std::min(left + band, end.x), end.y),
                    packed(colour::kAccent), rounding);
  dl->PopClipRect();
  dl->AddRect(p, end, packed(ImGui::GetStyleColorVec4(ImGuiCol_Border)), rounding);
  ImGui::Dummy(size);
}

void draw_footer_busy(App& app, const Fonts& fonts) {
  const RunningTask& task = *app.running_task;
  const std::string caption = footer_caption(task.progress->label(), task.kind);
  const char* cancel = "Отмена";
  const float cancel_width = ImGui::CalcTextSize(cancel).x + 2 * ImGui::GetStyle().FramePadding.x;

  ImGui::AlignTextToFramePadding();
  text(fonts, FontFamily::Proportional, kBodySize, colour::kText, caption);
  if (const auto rate = app.transfer_rate.text()) {
    const float width = text_width(fonts, FontFamily::Proportional, kSmallSize, *rate);
    same_line_right(width + ImGui::GetStyle().ItemSpacing.x + cancel_width);
    text(fonts, FontFamily::Proportional, kSmallSize, colour::kMuted, *rate);
  }
  same_line_right(cancel_width);
  ImGui::BeginDisabled(app.cancel_requested());
  if (ImGui::Button(cancel)) app.cancel_task();
  ImGui::EndDisabled();

  progress(progress_bar(task.progress->done(), task.progress->total()));
  app.request_frame_within(kAnimationFrameInterval);
}

void draw_footer_idle(const App& app, const Fonts& fonts) {
  const auto folder_path = app.effective_game_folder();
  const std::string folder =
      folder_path ? "Папка игры: " + platform::path_text(*folder_path) : std::string("Папка игры не выбрана");
  const std::string version = std::string("Лаунчер v") + kLauncherVersion;
  text(fonts, FontFamily::Proportional, kSmallSize, colour::kMuted, folder);
  const float width = text_width(fonts, FontFamily::Proportional, kSmallSize, version);
  same_line_right(width);
  text(fonts, FontFamily::Proportional, kSmallSize, colour::kMuted, version);
}

}  // namespace

void draw_logo(float size) {
  ImDrawList* dl = ImGui::GetWindowDrawList();
  const ImVec2 p = ImGui::GetCursorScreenPos();
  const float w = size, h = size;
  dl->AddRectFilled(p, ImVec2(p.x + w, p.y + h), packed(colour::kLogoFill), 8.0f);
  dl->AddRect(ImVec2(p.x + 1, p.y + 1), ImVec2(p.x + w - 1, p.y + h - 1), packed(colour::kAccent), 8.0f, 0, 2.0f);

  const ImVec2 c(p.x + w / 2, p.y + h / 2 + 0.03f * h);
  ImVec2 inner[5], tips[5];
  for (int k = 0; k < 5; ++k) {
    const float a_in = static_cast<float>((2 * k + 1) * std::numbers::pi / 5 - std::numbers::pi / 2);
    const float a_tip = static_cast<float>(2 * k * std::numbers::pi / 5 - std::numbers::pi / 2);
    inner[k] = ImVec2(c.x + 0.145f * w * std::cos(a_in), c.y + 0.145f * w * std::sin(a_in));
    tips[k] = ImVec2(c.x + 0.36f * w * std::cos(a_tip), c.y + 0.36f * w * std::sin(a_tip));
  }
  const ImU32 red = packed(colour::kRed);
  dl->AddConvexPolyFilled(inner, 5, red);
  for (int k = 0; k < 5; ++k) dl->AddTriangleFilled(tips[k], inner[k], inner[(k + 4) % 5], red);
  ImGui::Dummy(ImVec2(w, h));
}

void draw_header(App& app, const Fonts& fonts) {
  const ImVec2 top = ImGui::GetCursorPos();
  draw_logo(kLogoSize);
  ImGui::SameLine(0.0f, 6.0f);
  ImGui::BeginGroup();
  text(fonts, FontFamily::Bold, 26.0f, colour::kText, "VELMORA");
  text(fonts, FontFamily::Proportional, kBodySize, colour::kMuted, header_game_title(app.status));
  ImGui::EndGroup();
  const float row = std::max(kLogoSize, ImGui::GetItemRectSize().y);

  // Right to left: the drop-down at the edge, its label before it, both
  // centred on the row.
  const float combo_x = ImGui::GetContentRegionMax().x - kServerComboWidth;
  const char* label = "Сервер:";
  const float label_x = combo_x - ImGui::GetStyle().ItemSpacing.x - ImGui::CalcTextSize(label).x;
  ImGui::SameLine();
  ImGui::SetCursorPos(ImVec2(label_x, top.y + (row - ImGui::GetTextLineHeight()) / 2.0f));
  text(fonts, FontFamily::Proportional, kBodySize, colour::kMuted, label);
  ImGui::SameLine();
  ImGui::SetCursorPos(ImVec2(combo_x, top.y + (row - ImGui::GetFrameHeight()) / 2.0f));
  server_combo(app);
}

void draw_footer(App& app, const Fonts& fonts) {
  if (app.busy())
    draw_footer_busy(app, fonts);
  else
    draw_footer_idle(app, fonts);
}

void draw_main_window(App& app, const Fonts& fonts, PanelLayout& layout) {
  const ImGuiViewport* vp = ImGui::GetMainViewport();
  const PanelRects r = layout_panels(vp->WorkPos, vp->WorkSize, layout);
  begin_panel(kHeaderPanel, r.header_pos, r.header_size);
  draw_header(app, fonts);
  layout.header_content = end_panel();
  begin_panel(kHeaderLinePanel, r.line_pos, r.line_size);
  end_panel();
  begin_panel(kFooterPanel, r.footer_pos, r.footer_size);
  draw_footer(app, fonts);
  layout.footer_content = end_panel();
  begin_panel(kSidePanel, r.side_pos, r.side_size);
  draw_side_panel(app, fonts);
  end_panel();
  begin_panel(kCentralPanel, r.central_pos, r.central_size);
  draw_news(app, fonts);
  end_panel();
}

}  // namespace velmora::ui
