// What the notice and the prompts show: headings, body paragraphs with their
// tone, and the buttons with their actions and states.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "ui/app/prompts.h"

namespace velmora::ui {
namespace {

// A button as the test reads it: label, action in words, enabled.
std::string describe(const DialogAction& action) {
  // std::visit hands the lambda the alternative the variant holds, and every branch yields the
  // same std::string type, as a visitor must. Payloads are part of the text: a SkipVersion for
  // 1.2.0 reads "SkipVersion 1.2.0", so a button with the right action but the wrong version still
  // fails the comparison.
  return std::visit(
      [](const auto& a) -> std::string {
        using A = std::decay_t<decltype(a)>;
        // The branches have to be if constexpr: a.version and a.kind exist only in some
        // alternatives, and a plain if would not compile for the others. An action without a
        // branch here reads as "other".
        if constexpr (std::is_same_v<A, action::Close>) return "Close";
        else if constexpr (std::is_same_v<A, action::PickFolder>) return "PickFolder";
        else if constexpr (std::is_same_v<A, action::PlayWithoutCheck>) return "PlayWithoutCheck";
        else if constexpr (std::is_same_v<A, action::Restart>) return "Restart";
        else if constexpr (std::is_same_v<A, action::SkipVersion>) return "SkipVersion " + a.version;
        else if constexpr (std::is_same_v<A, action::StartTask>) return std::string("StartTask ") + task_kind_name(a.kind);
        else return "other";
      },
      action);
}

// Flattens the buttons in display order, so comparing the result with an expected list also checks
// their order and number. A disabled update button reads "Обновить -> StartTask SelfUpdate
// (disabled)"; an enabled one has no suffix.
std::vector<std::string> buttons_of(const PromptView& view) {
  std::vector<std::string> out;
  for (const PromptButton& b : view.buttons)
    out.push_back(b.label + " -> " + describe(b.action) + (b.enabled ? "" : " (disabled)"));
  return out;
}

PromptView view_of(const Dialog& dialog, const PromptContext& context = {}) {
  auto view = prompt_view(dialog, context);
  // ASSERT_TRUE cannot be used here, since it returns void from a function that must return a
  // view. The failure is recorded instead, and value_or supplies an empty view so that the
  // caller's comparisons fail without reading an empty optional.
  EXPECT_TRUE(view.has_value());
  return view.value_or(PromptView{});
}

// Only the required flag varies. The version must stay 1.2.0, because the update test expects it
// in the intro text and in the SkipVersion action.
api::LauncherInfo release(bool required) { return {"1.2.0", "https://example.test/l.exe", std::string(64, 'a'), required}; }

TEST(Prompts, HeadingsBodiesAndButtons) {
  struct Case {
    const char* name;
    Dialog dialog;
    std::string title;
    bool title_is_error;
    std::vector<PromptParagraph> body;
    std::vector<std::string> buttons;
  };
  // A body paragraph written without a tone gets the default one, and the comparison covers the
  // tone as well. The offline prompt has an error heading like the error notice, while the folder
  // and restart prompts have plain ones.
  const Case cases[] = {
      {"info notice",
       info_notice("Отменено", "Операция отменена."),
       "Отменено",
       false,
       {{"Операция отменена."}},
       {"OK -> Close"}},
      {"error notice",
       error_notice("Папка игры", "Не удалось открыть папку: x"),
       "Папка игры",
       true,
       {{"Не удалось открыть папку: x"}},
       {"OK -> Close"}},
      {"folder prompt",
       dialog::FolderPrompt{},
       "Папка с игрой",
       false,
       {{texts::folder_prompt_text()}},
       {"Выбрать папку… -> PickFolder", "Позже -> Close"}},
      {"offline prompt",
       dialog::OfflinePrompt{"Нет связи"},
       "Сервер обновлений недоступен",
       true,
       {{texts::offline_prompt_text("Нет связи")}},
       {"Играть всё равно -> PlayWithoutCheck", "Отмена -> Close"}},
      {"restart prompt",
       dialog::RestartPrompt{"1.2.0"},
       "Лаунчер обновлён",
       false,
       {{texts::restart_prompt_text("1.2.0")}},
       {"Перезапустить сейчас -> Restart", "Позже -> Close"}},
  };
  for (const Case& c : cases) {
    const PromptView view = view_of(c.dialog);
    EXPECT_EQ(view.title, c.title) << c.name;
    EXPECT_EQ(view.title_is_error, c.title_is_error) << c.name;
    EXPECT_EQ(view.body, c.body) << c.name;
    EXPECT_EQ(buttons_of(view), c.buttons) << c.name;
  }
}

TEST(Prompts, InstallOfferShowsFreeSpaceWithAFolderAndANoteThatIsNotBlank) {
  // Expected texts come from the same texts functions the prompts use, so these rows check which
  // paragraphs appear, in what order and in what tone, not their wording. The folder and the 6
  // must match the context passed to view_of below.
  const std::string intro = texts::install_offer_text("/games/d", 6);
  const PromptParagraph free{texts::free_space_text(5'000'000'000), Tone::Muted};
  struct Case {
    const char* name;
    std::string folder;
    std::optional<std::uint64_t> free_space;
    std::string note;
    std::vector<PromptParagraph> body;
  };
  // Each row switches one condition. The note is tested for being blank but shown untrimmed, so "
  // Зеркало EU " keeps its outer spaces while " \t\n " adds no paragraph. In the last row the free
  // space is known, yet without a folder it is left out.
  const Case cases[] = {
      {"folder with known free space, no note", "/games/d", 5'000'000'000, "", {{intro}, free}},
      {"free space unknown", "/games/d", std::nullopt, "", {{intro}}},
      {"note in amber, unchanged", "/games/d", 5'000'000'000, " Зеркало EU ", {{intro}, free, {" Зеркало EU ", Tone::Amber}}},
      {"note of blanks only", "/games/d", std::nullopt, " \t\n ", {{intro}}},
      {"no folder: no free space", "", 5'000'000'000, "", {{texts::install_offer_text("", 6)}}},
  };
  for (const Case& c : cases) {
    const PromptView view =
        view_of(dialog::InstallOffer{"https://example.test/full.json", c.note}, {c.folder, 6, c.free_space, false});
    EXPECT_EQ(view.title, "Установка клиента") << c.name;
    EXPECT_FALSE(view.title_is_error) << c.name;
    EXPECT_EQ(view.body, c.body) << c.name;
    // The vector is wrapped in parentheses because the preprocessor would otherwise split the
    // macro arguments at the commas inside the braces. The three buttons are the same for every
    // row, including the one with no folder.
    EXPECT_EQ(buttons_of(view), (std::vector<std::string>{"Скачать клиент -> StartTask FullInstall",
                                                           "Выбрать другую папку… -> PickFolder", "Отмена -> Close"}))
        << c.name;
  }
}

TEST(Prompts, UpdateOfferSkipsOnlyOptionalReleasesAndUpdatesOnlyWhenIdle) {
  const PromptParagraph intro{texts::update_offer_text("1.2.0")};
  const PromptParagraph required_line{texts::kRequiredUpdateText, Tone::Amber};
  struct Case {
    const char* name;
    bool required;
    bool busy;
    std::vector<PromptParagraph> body;
    std::vector<std::string> buttons;
  };
  // Being busy disables only the button that starts a task; skipping and closing stay available. A
  // required release loses the skip button altogether and gains the amber line after the intro.
  const Case cases[] = {
      {"optional, idle",
       false,
       false,
       {intro},
       {"Обновить -> StartTask SelfUpdate", "Пропустить эту версию -> SkipVersion 1.2.0", "Позже -> Close"}},
      {"optional, busy",
       false,
       true,
       {intro},
       {"Обновить -> StartTask SelfUpdate (disabled)", "Пропустить эту версию -> SkipVersion 1.2.0",
        "Позже -> Close"}},
      {"required", true, false, {intro, required_line}, {"Обновить -> StartTask SelfUpdate", "Позже -> Close"}},
  };
  for (const Case& c : cases) {
    // The other context fields keep their defaults, so busy is the only part of the context that
    // differs between rows.
    PromptContext context;
    context.busy = c.busy;
    const PromptView view = view_of(dialog::UpdateOffer{release(c.required)}, context);
    EXPECT_EQ(view.title, "Обновление лаунчера") << c.name;
    EXPECT_EQ(view.body, c.body) << c.name;
    EXPECT_EQ(buttons_of(view), c.buttons) << c.name;
  }
}

TEST(Prompts, FormsHaveNoPromptView) {
  // For these two dialogs prompt_view returns an empty optional. It is called directly because
  // view_of would record a failure for that result.
  EXPECT_FALSE(prompt_view(RegistrationDialog{}, {}));
  EXPECT_FALSE(prompt_view(SettingsForm{}, {}));
}

}  // namespace
}  // namespace velmora::ui
