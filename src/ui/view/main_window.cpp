#include "ui/view/main_window.h"

#include <cmath>
#include <numbers>

#include "platform/platform.h"
#include "ui/app/version.h"

namespace velmora::ui {

namespace {

ImU32 u32(const ImVec4& c) { return ImGui::ColorConvertFloat4ToU32(c); }

// Text in a font and colour, as one item.
void text(const Fonts& fonts, FontFamily family, float size, const ImVec4& colour, const std::string& s) {
  ImGui::PushFont(fonts.get(family, size));
  ImGui::PushStyleColor(ImGuiCol_Text, colour);
  ImGui::TextUnformatted(s.c_str());
  ImGui::PopStyleColor();
  ImGui::PopFont();
}

}  // namespace

void draw_logo(float size) {
  ImDrawList* dl = ImGui::GetWindowDrawList();
  const ImVec2 p = ImGui::GetCursorScreenPos();
  const float w = size, h = size;
  dl->AddRectFilled(p, ImVec2(p.x + w, p.y + h), u32(colour::kLogoFill), 8.0f);
  dl->AddRect(ImVec2(p.x + 1, p.y + 1), ImVec2(p.x + w - 1, p.y + h - 1), u32(colour::kAccent), 8.0f, 0, 2.0f);

  const ImVec2 c(p.x + w / 2, p.y + h / 2 + 0.03f * h);
  ImVec2 inner[5], tips[5];
  for (int k = 0; k < 5; ++k) {
    const float a_in = static_cast<float>((2 * k + 1) * std::numbers::pi / 5 - std::numbers::pi / 2);
    const float a_tip = static_cast<float>(2 * k * std::numbers::pi / 5 - std::numbers::pi / 2);
    inner[k] = ImVec2(c.x + 0.145f * w * std::cos(a_in), c.y + 0.145f * w * std::sin(a_in));
    tips[k] = ImVec2(c.x + 0.36f * w * std::cos(a_tip), c.y + 0.36f * w * std::sin(a_tip));
  }
  const ImU32 red = u32(colour::kRed);
  dl->AddConvexPolyFilled(inner, 5, red);
  for (int k = 0; k < 5; ++k) dl->AddTriangleFilled(tips[k], inner[k], inner[(k + 4) % 5], red);
  ImGui::Dummy(ImVec2(w, h));
}

void draw_header_title(const Fonts& fonts, const std::string& game_version) {
  draw_logo(46.0f);
  ImGui::SameLine(0.0f, 6.0f);
  ImGui::BeginGroup();
  text(fonts, FontFamily::Bold, 26.0f, colour::kText, "VELMORA");
  text(fonts, FontFamily::Proportional, kBodySize, colour::kMuted,
       game_version.empty() ? std::string("Drovnika 0.8.2") : "Drovnika " + game_version);
  ImGui::EndGroup();
}

void draw_footer_idle(const Fonts& fonts, const std::optional<std::filesystem::path>& game_folder) {
  const std::string folder = game_folder ? "Папка игры: " + platform::path_text(*game_folder)
                                         : std::string("Папка игры не выбрана");
  const std::string version = std::string("Лаунчер v") + kLauncherVersion;
  text(fonts, FontFamily::Proportional, kSmallSize, colour::kMuted, folder);
  ImGui::PushFont(fonts.get(FontFamily::Proportional, kSmallSize));
  const float width = ImGui::CalcTextSize(version.c_str()).x;
  ImGui::PopFont();
  ImGui::SameLine(std::max(0.0f, ImGui::GetContentRegionMax().x - width));
  text(fonts, FontFamily::Proportional, kSmallSize, colour::kMuted, version);
}

}  // namespace velmora::ui
