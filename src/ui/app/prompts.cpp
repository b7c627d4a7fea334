/*
 * Describes the notice and prompt dialogs as titles, paragraphs and buttons, each button carrying
 * the action it returns. prompt_context first copies what the prompts need from App; prompt_view
 * then picks the builder for the dialog's type and works from that copy and the dialog's own data.
 * Nothing is carried out here: the actions are values for the caller to act on. Button order
 * matters, because the first one is drawn as primary.
 */
#include "ui/app/prompts.h"

#include <type_traits>
#include <utility>

#include "platform/platform.h"
#include "text/text.h"
#include "ui/app/app.h"

namespace velmora::ui {

namespace {

PromptView notice_view(const dialog::Notice& notice) {
  return {notice.title, notice.is_error, {{notice.text}}, {{"OK", action::Close{}}}};
}

PromptView folder_prompt_view() {
  return {"Папка с игрой",
          false,
          {{texts::folder_prompt_text()}},
          {{"Выбрать папку…", action::PickFolder{}}, {"Позже", action::Close{}}}};
}

PromptView offline_prompt_view(const dialog::OfflinePrompt& prompt) {
  return {"Сервер обновлений недоступен",
          true,
          {{texts::offline_prompt_text(prompt.error)}},
          {{"Играть всё равно", action::PlayWithoutCheck{}}, {"Отмена", action::Close{}}}};
}

PromptView install_offer_view(const dialog::InstallOffer& offer, const PromptContext& context) {
  PromptView view{"Установка клиента",
                  false,
                  {{texts::install_offer_text(context.game_folder, context.download_threads)}},
                  {{"Скачать клиент", action::StartTask{TaskKind::FullInstall}},
                   {"Выбрать другую папку…", action::PickFolder{}},
                   {"Отмена", action::Close{}}}};
  // Free space is shown only with a known folder and a known figure; a drive reporting 0 bytes
  // still gets the line, since the optional is tested and not its value.
  if (!context.game_folder.empty() && context.free_space)
    view.body.push_back({texts::free_space_text(*context.free_space), Tone::Muted});
  // A note of white space alone adds no paragraph; any other is shown untrimmed.
  if (!velmora::text::trim_white_space(offer.note).empty()) view.body.push_back({offer.note, Tone::Amber});
  return view;
}

// An optional update offers Обновить, Пропустить эту версию and Позже. A required one adds the
// amber line and loses the skip button, but can still be put off with Позже.
PromptView update_offer_view(const dialog::UpdateOffer& offer, const PromptContext& context) {
  PromptView view{"Обновление лаунчера", false, {{texts::update_offer_text(offer.release.latest)}}, {}};
  if (offer.release.required) view.body.push_back({texts::kRequiredUpdateText, Tone::Amber});
  // While a task runs the button is disabled instead of removed, so it keeps its first place in
  // the row.
  view.buttons.push_back({"Обновить", action::StartTask{TaskKind::SelfUpdate}, !context.busy});
  // The action carries the version itself, so its handler does not need the dialog to know what
  // was skipped.
  if (!offer.release.required)
    view.buttons.push_back({"Пропустить эту версию", action::SkipVersion{offer.release.latest}});
  view.buttons.push_back({"Позже", action::Close{}});
  return view;
}

PromptView restart_prompt_view(const dialog::RestartPrompt& prompt) {
  return {"Лаунчер обновлён",
          false,
          {{texts::restart_prompt_text(prompt.version)}},
          {{"Перезапустить сейчас", action::Restart{}}, {"Позже", action::Close{}}}};
}

}  // namespace

PromptContext prompt_context(const App& app) {
  PromptContext context;
  // Without a folder game_folder stays empty, which install_offer_view takes as the sign to leave
  // out the free-space line.
  if (auto folder = app.effective_game_folder()) context.game_folder = platform::path_text(*folder);
  context.download_threads = app.config.download_threads;
  context.free_space = app.game_folder_free_space();
  context.busy = app.busy();
  return context;
}

std::optional<PromptView> prompt_view(const Dialog& dialog, const PromptContext& context) {
  return std::visit(
      [&](const auto& d) -> std::optional<PromptView> {
        using D = std::decay_t<decltype(d)>;
        // The lambda is compiled once per alternative, and if constexpr drops the calls that would
        // not accept that type; a plain if would not compile. A type added to Dialog lands in the
        // last branch and yields no view, without a compile error.
        if constexpr (std::is_same_v<D, dialog::Notice>) return notice_view(d);
        else if constexpr (std::is_same_v<D, dialog::FolderPrompt>) return folder_prompt_view();
        else if constexpr (std::is_same_v<D, dialog::OfflinePrompt>) return offline_prompt_view(d);
        else if constexpr (std::is_same_v<D, dialog::InstallOffer>) return install_offer_view(d, context);
        else if constexpr (std::is_same_v<D, dialog::UpdateOffer>) return update_offer_view(d, context);
        else if constexpr (std::is_same_v<D, dialog::RestartPrompt>) return restart_prompt_view(d);
        else return std::nullopt;
      },
      dialog);
}

}  // namespace velmora::ui
