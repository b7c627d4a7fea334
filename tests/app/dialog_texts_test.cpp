/*
 * Pins the exact Russian wording that the text builders return and checks how the dialogs are made
 * and dismissed. The builders are called directly, with no App or window, so a changed letter,
 * space or line break fails here. The last test covers the notice constructors, which differ only
 * in the error flag, and the rule for which dialogs a dismissal may close.
 */
#include "ui/app/dialogs.h"

#include <gtest/gtest.h>

namespace velmora::ui {
namespace {

TEST(DialogTexts, NoticeAndPromptBodies) {
  EXPECT_EQ(texts::folder_chosen_text("/games/x"),
            "В папке «/games/x» нет Drovnika.exe.\nЕсли сервер предлагает полную установку клиента, лаунчер "
            "предложит скачать его при нажатии «ИГРАТЬ».");
  EXPECT_EQ(texts::folder_prompt_text(),
            "Лаунчер не нашёл Drovnika.exe рядом с собой.\n\nПоложите лаунчер в папку клиента игры или укажите "
            "эту папку. Для полной установки выберите пустую папку — лаунчер предложит скачать клиент, если "
            "сервер это поддерживает.");
  EXPECT_EQ(texts::offline_prompt_text("Нет связи с сервером"),
            "Нет связи с сервером\n\nФайлы игры не удалось проверить. Можно запустить игру с уже установленными "
            "файлами, но если они устарели, вход на сервер может не сработать.");
  // Of the numbers in this text only the 6 threads come from the call; the 9 and 16 ГБ do not
  // depend on the arguments.
  EXPECT_EQ(texts::install_offer_text("D:\\Games", 6),
            "В папке «D:\\Games» нет Drovnika.exe.\nСервер предлагает скачать полный клиент игры (около 9 ГБ "
            "загрузки, 16 ГБ на диске). Загрузка идёт в 6 потока(ов) и может быть продолжена после перерыва.");
  // 3 << 30 is 3 * 1024^3 bytes, so units are binary and the decimal mark is a comma. The ull
  // suffix is needed because the shift would overflow an int.
  EXPECT_EQ(texts::free_space_text(3ull << 30), "Свободно на диске: 3,0 ГБ");
  EXPECT_EQ(texts::update_offer_text("1.2.0"), "Доступна новая версия лаунчера: 1.2.0 (у вас 1.0.0).");
  EXPECT_EQ(texts::restart_prompt_text("1.2.0"),
            "Версия 1.2.0 загружена и проверена. Она запустится при следующем старте лаунчера.");
}

TEST(DialogTexts, VerifyReportCountsAndBytes) {
  EXPECT_EQ(texts::verify_done_text({12, 0, 0}), "Все файлы в порядке (12 проверено).");
  // 1536 / 1024 = 1.5, hence "1,5 КБ". The shorter sentence above is for a report with nothing
  // downloaded.
  EXPECT_EQ(texts::verify_done_text({12, 2, 1536}), "Проверено файлов: 12. Исправлено/загружено: 2 (1,5 КБ).");
}

TEST(DialogTexts, FailureTitlesAndCancelTextByKind) {
  // The empty kind stands for no known task and gets the general title. Only a full install
  // promises to resume after a cancel.
  const std::tuple<std::optional<TaskKind>, const char*, const char*> cases[] = {
      {std::nullopt, "Ошибка", "Операция отменена."},
      {TaskKind::Play, "Подготовка к запуску", "Операция отменена."},
      {TaskKind::Verify, "Проверка файлов", "Операция отменена."},
      {TaskKind::FullInstall, "Установка клиента",
       "Операция отменена. Загрузка продолжится с того же места при следующей попытке."},
      {TaskKind::SelfUpdate, "Обновление лаунчера", "Операция отменена."},
  };
  for (const auto& [kind, title, cancelled] : cases) {
    EXPECT_EQ(texts::failed_title(kind), title);
    EXPECT_EQ(texts::cancelled_text(kind), cancelled);
  }
}

TEST(Dialogs, NoticeKindsAndDismissal) {
  EXPECT_EQ(info_notice("A", "b"), (dialog::Notice{"A", "b", false}));
  EXPECT_EQ(error_notice("A", "b"), (dialog::Notice{"A", "b", true}));
  RegistrationDialog sending;
  // A registration being sent is the one state here that refuses dismissal; the same dialog in its
  // default state closes.
  sending.sending = true;
  EXPECT_FALSE(closes_on_dismiss(sending));
  EXPECT_TRUE(closes_on_dismiss(RegistrationDialog{}));
  EXPECT_TRUE(closes_on_dismiss(dialog::FolderPrompt{}));
  EXPECT_TRUE(closes_on_dismiss(info_notice("A", "b")));
  EXPECT_TRUE(closes_on_dismiss(SettingsForm{}));
}

}  // namespace
}  // namespace velmora::ui
