// The central panel: the news cards, or the error, the spinner or the
// empty-list line in their place.
#include <algorithm>
#include <chrono>
#include <string>

#include "ui/app/presentation.h"
#include "ui/view/main_window_parts.h"
#include "ui/view/widgets.h"

namespace velmora::ui {

namespace {

constexpr float kCardSpacing = 10.0f;

void news_card(const Fonts& fonts, const api::NewsItem& item) {
  begin_card(colour::kCardBorder);
  const std::string date = news_date(item.date);
  const float date_width = text_width(fonts, FontFamily::Proportional, kSmallSize, date);
  // This is a window-local x, the space same_line_at works in. begin_card has already pulled the
  // right edge in, so the date ends at the card's inner margin.
  const float date_x = std::max(0.0f, ImGui::GetContentRegionMax().x - date_width);

  // The title wraps before the date.
  ImGui::PushTextWrapPos(std::max(ImGui::GetCursorPosX() + px(40.0f), date_x - ImGui::GetStyle().ItemSpacing.x));
  text(fonts, FontFamily::Bold, 17.0f, colour::kText, item.title);
  ImGui::PopTextWrapPos();
  // SameLine goes back to the top of the title's block, so the date stands beside the first line
  // however many lines the title wraps to.
  same_line_at(date_x);
  text(fonts, FontFamily::Proportional, kSmallSize, colour::kMuted, date);

  const ImVec2 p = ImGui::GetCursorScreenPos();
  const ImVec2 bar = px(ImVec2(40.0f, 2.0f));
  ImGui::GetWindowDrawList()->AddRectFilled(p, ImVec2(p.x + bar.x, p.y + bar.y), packed(colour::kAccent));
  // Drawing on the draw list does not move the cursor; the dummy reserves the bar's space so that
  // the body starts below it.
  ImGui::Dummy(bar);
  for (const std::string& line : news_lines(item.body))
    text(fonts, FontFamily::Proportional, kBodySize, colour::kText, line, true);
  end_card();
}

void news_list(const App& app, const Fonts& fonts) {
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0.0f, 0.0f));
  ImGui::BeginChild("news", ImGui::GetContentRegionAvail(), false, ImGuiWindowFlags_NoBackground);
  // This spacing also separates the lines inside a card, since news_card sets none of its own.
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, px(ImVec2(8.0f, kCardSpacing)));
  for (std::size_t i = 0; i < app.news.size(); ++i) {
    // begin_card and end_card hash their storage key with the ID stack, so the index must stay
    // pushed across the whole card.
    ImGui::PushID(static_cast<int>(i));
    news_card(fonts, app.news[i]);
    ImGui::PopID();
  }
  ImGui::PopStyleVar();
  ImGui::EndChild();
  ImGui::PopStyleVar();
}

}  // namespace

void draw_news(App& app, const Fonts& fonts) {
  text(fonts, FontFamily::Bold, 18.0f, colour::kText, "НОВОСТИ");
  vspace(6.0f);
  switch (news_area(!app.news.empty(), app.news_error.has_value(), app.news_loading)) {
    case NewsArea::List:
      news_list(app, fonts);
      break;
    // news_area may choose this only while news_error holds a value, because the text below
    // dereferences it.
    case NewsArea::Error:
      text(fonts, FontFamily::Proportional, kBodySize, colour::kMuted, "Не удалось загрузить новости.");
      text(fonts, FontFamily::Proportional, kSmallSize, colour::kMuted, *app.news_error, true);
      break;
    case NewsArea::Loading:
      spinner();
      // The spinner's angle follows ImGui's clock, so it turns only if further frames are drawn.
      app.request_frame_within(kAnimationFrameInterval);
      break;
    case NewsArea::Empty:
      text(fonts, FontFamily::Proportional, kBodySize, colour::kMuted, "Новостей пока нет.");
      break;
  }
}

}  // namespace velmora::ui
