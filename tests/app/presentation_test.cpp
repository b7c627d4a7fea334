/*
 * Checks the functions that turn plain state into what the window shows: progress labels,
 * captions, dates, news lines and the choice of card or area. They are called with values alone
 * and need no App, clock or window; even text measuring is passed in as a function. Many cases are
 * about fallbacks for empty, missing or odd input, and where several states hold at once the tests
 * fix which one wins.
 */
#include "ui/app/presentation.h"

#include <gtest/gtest.h>

namespace velmora::ui {
namespace {

// An exact half goes to the even neighbour: 1/8 is 12.5 and gives 12, while 3/8 is 37.5 and gives
// 38. The cap applies to the label as well as the fraction, so 5000 of 1024 reads as 1,0 КБ of 1,0
// КБ.
TEST(ProgressBar, LabelsPercentRoundedHalfToEvenAndByteCounts) {
  struct Case {
    std::uint64_t done, total;
    float fraction;
    std::string label;
  };
  const Case cases[] = {
      {1, 8, 0.125f, "12%   1 Б из 8 Б"},      // 12.5 -> 12
      {3, 8, 0.375f, "38%   3 Б из 8 Б"},      // 37.5 -> 38
      {1, 200, 0.005f, "0%   1 Б из 200 Б"},   // 0.5 -> 0
      {3, 200, 0.015f, "2%   3 Б из 200 Б"},   // 1.5 -> 2
      {1, 3, 1.0f / 3, "33%   1 Б из 3 Б"},
      {2, 3, 2.0f / 3, "67%   2 Б из 3 Б"},
      {0, 1536, 0.0f, "0%   0 Б из 1,5 КБ"},
      {1536, 1536, 1.0f, "100%   1,5 КБ из 1,5 КБ"},
      {5000, 1024, 1.0f, "100%   1,0 КБ из 1,0 КБ"},  // done above total is capped
  };
  for (const auto& c : cases) {
    const ProgressBar bar = progress_bar(c.done, c.total);
    EXPECT_FALSE(bar.indeterminate);
    // The comparison allows a few units in the last place, as thirds have no exact float value.
    EXPECT_FLOAT_EQ(bar.fraction, c.fraction) << c.done << "/" << c.total;
    EXPECT_EQ(bar.label, c.label);
  }
}

TEST(ProgressBar, HugeCountsDoNotOverflowThePercent) {
  const std::uint64_t total = UINT64_MAX;
  // Multiplying this count by 100 in 64 bits would wrap around. Only the start of the label is
  // compared; the space in it makes sure that the number ends there.
  EXPECT_EQ(progress_bar(total / 2, total).label.substr(0, 4), "50% ");
  EXPECT_EQ(progress_bar(total, total).label.substr(0, 5), "100% ");
}

TEST(ProgressBar, AnOpenTotalIsIndeterminateWithoutLabel) {
  // A total of 0 means that the size is not known yet. It must be handled before any division,
  // whatever the done count is.
  const ProgressBar bar = progress_bar(12345, 0);
  EXPECT_TRUE(bar.indeterminate);
  EXPECT_EQ(bar.label, "");
  EXPECT_EQ(bar.fraction, 0.0f);
}

TEST(FooterCaption, TheTasksLabelElseItsKindsDefault) {
  EXPECT_EQ(footer_caption("Загрузка (1/3): a.pak", TaskKind::Play), "Загрузка (1/3): a.pak");
  EXPECT_EQ(footer_caption("", TaskKind::Play), "Подготовка к запуску");
  EXPECT_EQ(footer_caption("", TaskKind::Verify), "Проверка файлов");
  EXPECT_EQ(footer_caption("", TaskKind::FullInstall), "Установка клиента");
  EXPECT_EQ(footer_caption("", TaskKind::SelfUpdate), "Обновление лаунчера");
}

TEST(HeaderGameTitle, TheStatusGameVersionWhenThereIsOne) {
  api::Status status;
  status.game_version = "0.9.1";
  EXPECT_EQ(header_game_title(status), "Drovnika 0.9.1");
  // An empty version in the status is treated like a missing status: both fall back to the
  // built-in 0.8.2.
  status.game_version = "";
  EXPECT_EQ(header_game_title(status), "Drovnika 0.8.2");
  EXPECT_EQ(header_game_title(std::nullopt), "Drovnika 0.8.2");
}

TEST(StatusAgeText, WholeSecondsWithTheFractionDropped) {
  EXPECT_EQ(status_age_text(0.0), "0 с назад");
  // The fraction is cut and not rounded, so 0.99 is still 0. A slightly negative age also reads as
  // 0, with no minus sign.
  EXPECT_EQ(status_age_text(0.99), "0 с назад");
  EXPECT_EQ(status_age_text(29.999), "29 с назад");
  EXPECT_EQ(status_age_text(125.5), "125 с назад");
  EXPECT_EQ(status_age_text(-0.5), "0 с назад");
}

TEST(ServerLabel, TheNameElseTheId) {
  EXPECT_EQ(server_label({"eu1", "Европа", "", true, 0, 0}), "Европа");
  EXPECT_EQ(server_label({"eu1", "", "", true, 0, 0}), "eu1");
}

TEST(StatusCardVariant, ErrorBeatsAKeptStatus) {
  api::Status with_servers;
  with_servers.servers.push_back({"a", "A", "", true, 1, 0});
  const api::Status empty;
  // A failed refresh keeps the last status, so both can be present at once; the error then hides
  // the server list.
  EXPECT_EQ(status_card(with_servers, std::string("нет связи")), StatusCard::Error);
  EXPECT_EQ(status_card(std::nullopt, std::string("нет связи")), StatusCard::Error);
  EXPECT_EQ(status_card(std::nullopt, std::nullopt), StatusCard::Connecting);
  EXPECT_EQ(status_card(empty, std::nullopt), StatusCard::EmptyList);
  EXPECT_EQ(status_card(with_servers, std::nullopt), StatusCard::Servers);
}

TEST(MotdToShow, HiddenWithoutStatusOrWhenBlank) {
  api::Status status;
  status.motd = "  Добро пожаловать!\n";
  EXPECT_EQ(motd_to_show(status), "  Добро пожаловать!\n") << "shown unchanged";
  status.motd = " \t\n ";
  EXPECT_EQ(motd_to_show(status), std::nullopt);
  // The blank check has to know Unicode spaces, not just the ASCII ones.
  status.motd = "\u3000";  // ideographic space
  EXPECT_EQ(motd_to_show(status), std::nullopt);
  status.motd = "";
  EXPECT_EQ(motd_to_show(status), std::nullopt);
  EXPECT_EQ(motd_to_show(std::nullopt), std::nullopt);
}

// A date is reordered only if it has exactly three parts made of ASCII digits. Parts keep their
// length, so "2024-3-7" gives "7.3.2024" without zeros. A time, a fourth part or full-width digits
// leave the text as it was.
TEST(NewsDate, ThreeDigitPartsAreReordered) {
  const std::pair<const char*, const char*> cases[] = {
      {"2024-03-07", "07.03.2024"}, {"2024-3-7", "7.3.2024"},
      {"2024/03/07", "2024/03/07"}, {"2024-03-07T10:00", "2024-03-07T10:00"},
      {"2024-03", "2024-03"},       {"2024-03-07-01", "2024-03-07-01"},
      {"", ""},                     {"вчера", "вчера"},
      {"2024-03-0x", "2024-03-0x"}, {"２０２４-03-07", "２０２４-03-07"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(news_date(in), out) << in;
}

TEST(NewsLines, TrimmedNonEmptyLines) {
  EXPECT_EQ(news_lines("a\n\n  b  "), (std::vector<std::string>{"a", "b"}));
  // Trimming also removes the \r of Windows line ends, and a line of nothing but \t disappears.
  EXPECT_EQ(news_lines("  первая строка \r\n\t\nвторая"), (std::vector<std::string>{"первая строка", "вторая"}));
  EXPECT_EQ(news_lines(""), std::vector<std::string>{});
  EXPECT_EQ(news_lines("\n \n"), std::vector<std::string>{});
}

// Items already loaded win over an error or a running refresh, so the list does not vanish while
// it is being updated. With no items, an error wins over the spinner.
TEST(NewsAreaChoice, ListThenErrorThenSpinnerThenEmpty) {
  struct Case {
    bool items, error, loading;
    NewsArea area;
  };
  const Case cases[] = {
      {true, true, true, NewsArea::List},     {true, false, false, NewsArea::List},
      {false, true, true, NewsArea::Error},   {false, true, false, NewsArea::Error},
      {false, false, true, NewsArea::Loading}, {false, false, false, NewsArea::Empty},
  };
  for (const auto& c : cases)
    EXPECT_EQ(news_area(c.items, c.error, c.loading), c.area) << c.items << c.error << c.loading;
}

// Every character 10 wide, whatever its bytes: widths count characters.
float ten_per_character(std::string_view s) {
  float width = 0.0f;
  // UTF-8 continuation bytes have the form 10xxxxxx, which the mask 0xC0 reduces to 0x80. They add
  // nothing, so a two-byte Cyrillic letter is 10 wide like an ASCII one.
  for (char c : s) width += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 10.0f : 0.0f;
  return width;
}

TEST(ShortenToWidth, KeepsWhatMattersAndFitsTheWidth) {
  struct Case {
    const char* name;
    std::string text;
    float width;
    Keep keep;
    std::string expected;
  };
  // The ellipsis counts towards the width. At 80, eight characters fit: seven letters and "…". At
  // 250, the lead-in "Загрузка (2/2): " takes 16, the ellipsis 1 and "файл.pak" 8, exactly 25. If
  // the lead-in itself does not fit, Keep::Ends falls back to keeping the start.
  const Case cases[] = {
      {"fits unchanged", "Германия", 80.0f, Keep::Start, "Германия"},
      {"name keeps its start", "Германия-длинная", 80.0f, Keep::Start, "Германи…"},
      {"path keeps the lead-in and its end", "Загрузка (2/2): data/очень/длинный/файл.pak", 250.0f, Keep::Ends,
       "Загрузка (2/2): …файл.pak"},
      {"path without a lead-in keeps its first character", "/home/игрок/игры/Drovnika", 100.0f, Keep::Ends,
       "/…Drovnika"},
      {"lead-in too long for the width: the start stays", "Загрузка (2/2): data/файл.pak", 80.0f, Keep::Ends,
       "Загрузк…"},
      {"nothing fits but the ellipsis", "Германия", 5.0f, Keep::Start, "…"},
      {"empty", "", 0.0f, Keep::Ends, ""},
  };
  for (const Case& c : cases) {
    const std::string got = shorten_to_width(c.text, c.width, ten_per_character, c.keep);
    EXPECT_EQ(got, c.expected) << c.name;
    // A lone ellipsis is 10 wide and is returned even for a width of 5, so that case is left out
    // of the width check.
    if (!c.expected.empty() && c.expected != "…") EXPECT_LE(ten_per_character(got), c.width) << c.name;
  }
}

}  // namespace
}  // namespace velmora::ui
