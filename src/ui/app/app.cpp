/*
 * Takes the launcher's decisions on the main thread. Each frame, logic() handles the worker
 * replies waiting in the channel, samples the running task's progress and starts the status and
 * news requests that are due; clicks and dialog actions change the same fields between those
 * steps. Two fields steer most of it: running_task, which blocks most controls while set, and
 * dialog, a single slot in which a new form, prompt or notice replaces the one before. The
 * generation counter ties status and news replies to the server they were requested from.
 */
#include "ui/app/app.h"

#include <string>
#include <type_traits>

#include "game/game.h"
#include "logging/logging.h"
#include "ui/app/version.h"

namespace velmora::ui {

namespace {

// Both intervals count from the handling of the last reply, not from the sending of the request,
// so a slow answer delays the next request.
constexpr auto kStatusInterval = std::chrono::seconds(30);
constexpr auto kNewsInterval = std::chrono::seconds(300);

// Starts the request worker `name` when no request is in flight and the
// last reply was handled at least `interval` ago (or never). A worker that
// cannot be started is tried again after the usual pause.
void refresh_if_due(const char* name, bool& loading, std::optional<Clock::time_point>& last, Clock::time_point now,
                    Clock::duration interval, std::function<WorkerMessage()> job, const WorkerSender& sender,
                    const RedrawRequest& redraw) {
  // An empty `last` means due at once. With a 30 s interval, a reply handled at 100 s makes the
  // next request due from 130 s on.
  if (loading || (last && now - *last < interval)) return;
  loading = true;
  if (!spawn_worker(name, std::move(job), sender, redraw)) {
    loading = false;
    last = now;
  }
}

// Joins several lambdas into one callable, from which std::visit picks the overload for the held
// alternative. An alternative that no lambda accepts is a compile error.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};

}  // namespace

// Delegates so that both ends of one new channel can be moved into sender_ and receiver_.
App::App(Config config, std::optional<std::filesystem::path> detected_game_folder, AppServices services,
         WindowHooks hooks)
    : App(std::move(config), std::move(detected_game_folder), std::move(services), std::move(hooks),
          make_channel<WorkerMessage>()) {}

App::App(Config config_in, std::optional<std::filesystem::path> detected, AppServices services, WindowHooks hooks,
         std::pair<WorkerSender, WorkerReceiver> channel)
    : config(std::move(config_in)),
      detected_game_folder(std::move(detected)),
      services_(std::move(services)),
      hooks_(std::move(hooks)),
      sender_(std::move(channel.first)),
      receiver_(std::move(channel.second)) {
  // In front of `::` the name `dialog` is looked up as a namespace or type only, so the field of
  // the same name does not get in the way.
  if (!effective_game_folder()) dialog = dialog::FolderPrompt{};
}

template <class T>
T* App::open_dialog_as() {
  // Null when no dialog is open as well as when another kind is, so a late reply can look for its
  // form in one call. The pointer leads into `dialog` and dies when that is assigned or reset.
  return dialog ? std::get_if<T>(&*dialog) : nullptr;
}

// ---- Frame ----------------------------------------------------------------

void App::logic() {
  while (auto message = receiver_.try_receive()) handle_message(std::move(*message));
  // Comes after the channel is drained: a TaskFinished handled above has already cleared
  // running_task, so a finished task is not sampled.
  if (running_task) transfer_rate.sample(now(), running_task->progress->done(), running_task->progress->total());
  refresh_status_and_news();
  // The due times are looked at only in logic(), so without a regular frame an idle window would
  // stop refreshing.
  if (hooks_.frame_within) hooks_.frame_within(std::chrono::seconds(1));
}

void App::refresh_status_and_news() {
  const Clock::time_point t = now();
  // Copies the address, the generation and the job into the closure, because it runs on a worker
  // thread while the main thread may switch servers.
  auto request = [api_base = selected_server(config).api_base, gen = generation](const auto& job) {
    return [job, api_base, gen] { return job(api_base, gen); };
  };
  refresh_if_due("status", status_loading, last_status_at, t, kStatusInterval, request(services_.status_job), sender_,
                 hooks_.redraw);
  refresh_if_due("news", news_loading, last_news_at, t, kNewsInterval, request(services_.news_job), sender_,
                 hooks_.redraw);
}

void App::on_exit() {
  request_cancel(running_task);
  logging::info(logging::target::kUi, "launcher closed");
}

// ---- Messages -------------------------------------------------------------

void App::handle_message(WorkerMessage message) {
  std::visit(Overloaded{
                 [this](message::StatusLoaded& m) {
                   // Drops replies to requests sent before reset_server_state. If a request left
                   // with generation 3 and the counter is now 4, status_loading already belongs to
                   // the newer request and must not be cleared here.
                   if (m.generation != generation) return;
                   status_loading = false;
                   // Set on failure too, so a failed request waits the full interval before it is
                   // repeated.
                   last_status_at = now();
                   if (!m.result) {
                     logging::warn(logging::target::kUi,
                                   "status: " + (m.log_text.empty() ? m.result.error() : m.log_text));
                     // Moves the error out, so the log line above has to read it first. The last
                     // good status stays in place beside the error.
                     status_error = std::move(m.result.error());
                     return;
                   }
                   status_error.reset();
                   // Must come before the move on the next line, which empties the result.
                   check_update(*m.result);
                   status = std::move(*m.result);
                 },
                 [this](message::NewsLoaded& m) {
                   // Same test for stale replies as for the status. A failed refresh keeps the
                   // news already held and sets only the error.
                   if (m.generation != generation) return;
                   news_loading = false;
                   last_news_at = now();
                   if (!m.result) {
                     news_error = std::move(m.result.error());
                     return;
                   }
                   news = std::move(*m.result);
                   news_error.reset();
                 },
                 [this](message::TaskFinished& m) { on_task_finished(std::move(m.outcome)); },
                 [this](message::FolderChosen& m) { on_folder_chosen(m.folder); },
                 [this](message::RegisterFinished& m) {
                   // The form may have been closed while the request ran; the result is then
                   // dropped.
                   if (auto* form = open_dialog_as<RegistrationDialog>()) apply_registration_result(*form, m.result);
                 },
             },
             message);
}

void App::on_task_finished(TaskOutcome outcome) {
  std::optional<TaskKind> kind;
  if (running_task) {
    logging::info(logging::target::kUi, task_finished_record(*running_task, outcome, now()));
    // Saved before the reset because the texts below depend on it. It stays empty when no task was
    // running.
    kind = running_task->kind;
    // Cleared before the outcome is handled, so busy() is already false when a follow-up dialog
    // opens or the game starts.
    running_task.reset();
  }
  std::visit(Overloaded{
                 [&](outcome::Synced& o) {
                   if (o.launch) launch_game();
                   else show_notice(info_notice("Проверка файлов", texts::verify_done_text(o.report)));
                 },
                 [&](outcome::Offline& o) {
                   const auto folder = effective_game_folder();
                   // Starting without the file check is offered only after Play and only with a
                   // complete client. A Verify, or a missing or unfinished client, gets the plain
                   // notice.
                   if (kind == TaskKind::Play && folder && client_ready(*folder))
                     dialog = dialog::OfflinePrompt{std::move(o.error)};
                   else
                     show_notice(error_notice("Сервер недоступен", std::move(o.error)));
                 },
                 [&](outcome::NeedFullInstall& o) {
                   // The link lives in this dialog until start_task reads it back for the full
                   // installation.
                   dialog = dialog::InstallOffer{std::move(o.manifest_url), std::move(o.note)};
                 },
                 [&](outcome::Installed&) {
                   show_notice(info_notice("Установка завершена", "Клиент игры установлен и проверен. Нажмите «ИГРАТЬ»."));
                 },
                 [&](outcome::UpdateStaged& o) {
                   // Copied before the version is moved into the dialog below. From now on
                   // check_update offers no further release, and with pending_update cleared a
                   // required one no longer holds back the main button.
                   staged_version = o.version;
                   pending_update.reset();
                   dialog = dialog::RestartPrompt{std::move(o.version)};
                 },
                 [&](outcome::Failed& o) { show_notice(error_notice(texts::failed_title(kind), std::move(o.error))); },
                 [&](outcome::Cancelled&) { show_notice(info_notice("Отменено", texts::cancelled_text(kind))); },
             },
             outcome);
}

void App::on_folder_chosen(const std::optional<std::filesystem::path>& folder) {
  // Cleared for a cancelled choice as well, otherwise the picker could not be opened again.
  folder_pick_pending = false;
  if (!folder) return;
  logging::info(logging::target::kUi, "client folder chosen: " + platform::path_text(*folder));
  // With the settings open, the folder goes into the form only and reaches the config when the
  // user saves; otherwise it is stored at once.
  if (auto* form = open_dialog_as<SettingsForm>()) {
    form->client_dir = *folder;
    return;
  }
  config.client_dir = *folder;
  // Has to precede save_config, which may open an error notice that a later reset would remove.
  dialog.reset();
  save_config();
  if (!client_exe_exists(*folder))
    show_notice(info_notice("Папка выбрана", texts::folder_chosen_text(platform::path_text(*folder))));
}

void App::check_update(const api::Status& new_status) {
  // A status without a launcher record, or with one that is_valid_release turns down, also
  // withdraws an update found earlier.
  if (!new_status.launcher || !is_valid_release(*new_status.launcher, kLauncherVersion)) {
    pending_update.reset();
    return;
  }
  // A new launcher is already in place: nothing more is offered in this run.
  if (staged_version) return;
  const api::LauncherInfo& release = *new_status.launcher;
  // Compares with the release of the previous status, so repeated replies naming the same version
  // do not reopen an offer the user has closed.
  const bool is_new = !pending_update || pending_update->latest != release.latest;
  // A required release ignores the skip: with skipped_update and latest both "1.4.0", the offer
  // opens only if `required` is set.
  const bool not_skipped = !config.skipped_update || *config.skipped_update != release.latest || release.required;
  if (is_new && not_skipped && !dialog && !busy()) {
    logging::info(logging::target::kUi, "launcher update " + release.latest +
                                            " available (required: " + (release.required ? "true" : "false") + ")");
    dialog = dialog::UpdateOffer{release};
  }
  // Set even when no dialog was opened, so open_update_offer can still show a release that was
  // skipped or arrived during a task.
  pending_update = release;
}

void App::reset_server_state() {
  // Makes replies still on their way stale, which is what allows the loading flags to be cleared
  // below. With the last times empty too, the next logic() asks the new server at once.
  // staged_version is kept, since it concerns this run and not the server.
  ++generation;
  status.reset();
  status_error.reset();
  last_status_at.reset();
  status_loading = false;
  news.clear();
  news_error.reset();
  last_news_at.reset();
  news_loading = false;
  pending_update.reset();
}

// ---- Dialog actions -------------------------------------------------------

void App::perform_action(const DialogAction& action) {
  std::visit(Overloaded{
                 [](const action::None&) {},
                 [this](const action::Close&) { dialog.reset(); },
                 [this](const action::StartTask& a) { start_task(a.kind); },
                 [this](const action::PlayWithoutCheck&) {
                   // Closed first, since launch_game may put its own error notice in the same
                   // slot.
                   dialog.reset();
                   logging::warn(logging::target::kDialogs, "starting the game without file check (server offline)");
                   launch_game();
                 },
                 [this](const action::PickFolder&) { pick_folder(); },
                 [this](const action::Register& a) { send_registration(a); },
                 [this](const action::SaveSettings&) {
                   if (open_dialog_as<SettingsForm>()) save_settings();
                 },
                 [this](const action::SkipVersion& a) {
                   config.skipped_update = a.version;
                   dialog.reset();
                   save_config();
                 },
                 [this](const action::Restart&) { restart(); },
             },
             action);
}

void App::pick_folder() {
  // Allows one folder picker at a time. The flag is released by on_folder_chosen, or below when
  // the worker cannot be started.
  if (folder_pick_pending) return;
  folder_pick_pending = true;
  auto job = [job = services_.folder_job, start = effective_game_folder()] { return job(start); };
  if (!spawn_worker("folder", job, sender_, hooks_.redraw)) folder_pick_pending = false;
}

void App::send_registration(const action::Register& form) {
  auto job = [job = services_.register_job, api_base = selected_server(config).api_base, form] {
    return job(api_base, form);
  };
  if (spawn_worker("register", job, sender_, hooks_.redraw)) return;
  // No reply will come: let the user try again.
  if (auto* registration = open_dialog_as<RegistrationDialog>()) registration->sending = false;
}

void App::save_settings() {
  auto* form = open_dialog_as<SettingsForm>();
  if (!form) return;
  // Qualified with ui:: because this method hides the free function of the same name. On Invalid
  // the form stays open and no file is written.
  const SaveOutcome outcome = ui::save_settings(*form, config);
  if (outcome == SaveOutcome::Invalid) return;
  // Destroys the form that `form` points to, so it must not be used after this line.
  dialog.reset();
  save_config();
  if (outcome == SaveOutcome::ServerChanged) reset_server_state();
}

void App::restart() {
  if (!services_.restart_launcher) return;
  auto started = services_.restart_launcher();
  if (!started) {
    show_notice(error_notice("Перезапуск", started.error()));
    return;
  }
  // The window closes only after the new copy was started; on failure this one stays open with the
  // notice.
  if (hooks_.close) hooks_.close();
}

// ---- Controls of the main window ------------------------------------------

void App::select_server(std::uint64_t index) {
  // Selecting the current server again would needlessly throw away its status and news. With 3
  // servers, index 3 and above is ignored.
  if (busy() || index == config.selected || index >= config.servers.size()) return;
  config.selected = index;
  save_config();
  reset_server_state();
}

void App::click_main_button() {
  if (busy()) return;
  // Comes before the other checks: while a required update is pending, the button leads to its
  // offer and no game check starts.
  if (pending_update && pending_update->required) {
    dialog = dialog::UpdateOffer{*pending_update};
    return;
  }
  if (services_.is_game_running()) {
    show_notice(info_notice("Игра уже запущена", std::string(kGameExeName) +
                                                     " уже работает. Закройте игру, если хотите проверить или "
                                                     "обновить файлы."));
    return;
  }
  // Play is started even when the button reads "УСТАНОВИТЬ"; an outcome of NeedFullInstall then
  // opens the install offer. Without a folder, start_task asks for one.
  start_task(TaskKind::Play);
}

void App::click_verify() {
  // Without a folder this does nothing, unlike the main button, which leads to the folder prompt.
  if (busy() || !effective_game_folder()) return;
  if (services_.is_game_running()) {
    show_notice(info_notice("Игра запущена", std::string("Закройте ") + kGameExeName + ", чтобы проверить файлы."));
    return;
  }
  start_task(TaskKind::Verify);
}

void App::click_open_folder() {
  const auto folder = effective_game_folder();
  if (!folder) return;
  if (const std::error_code ec = services_.open_folder(*folder))
    show_notice(error_notice("Папка игры", "Не удалось открыть папку: " + platform::describe_error(ec)));
}

void App::open_registration() {
  // Not during a task: its outcome is shown in the same dialog slot and would replace a
  // half-filled form.
  if (!busy()) dialog = RegistrationDialog{};
}

void App::open_settings() {
  if (!busy()) dialog = make_settings_form(config, detected_game_folder.has_value());
}

void App::open_update_offer() {
  if (!busy() && pending_update) dialog = dialog::UpdateOffer{*pending_update};
}

// The task still counts as running until its TaskFinished message is handled; cancel_requested
// covers the time between.
void App::cancel_task() { request_cancel(running_task); }

void App::start_task(TaskKind kind) {
  TaskInputs inputs;
  inputs.api_base = selected_server(config).api_base;
  inputs.download_threads = config.download_threads;
  inputs.speed_limit = speed_limit_bytes(config.download_speed_limit);
  inputs.game_folder = effective_game_folder();
  inputs.pending_update = pending_update;
  inputs.trusted_key = trusted_key_text(config);
  // Must be read before the reset below closes the offer. For a task started from elsewhere the
  // link stays empty.
  if (const auto* offer = open_dialog_as<dialog::InstallOffer>()) inputs.install_manifest_url = offer->manifest_url;
  switch (ui::start_task(kind, inputs, running_task, services_.task_body, sender_, hooks_.redraw)) {
    case StartTaskResult::Started:
      // Timed by the same clock as everything else here.
      running_task->started = now();
      // Drops the samples of the previous task, which would distort the speed and time left of
      // this one.
      transfer_rate = {};
      dialog.reset();
      break;
    // Choosing a folder does not resume the task: on_folder_chosen only stores it, and the user
    // has to click again.
    case StartTaskResult::NeedsFolder: dialog = dialog::FolderPrompt{}; break;
    // In these cases the open dialog is left as it is.
    case StartTaskResult::AlreadyRunning:
    case StartTaskResult::NotPossible:
    case StartTaskResult::SpawnFailed: break;
  }
}

// ---- Game start, settings file, notices -----------------------------------

void App::launch_game() {
  const auto folder = effective_game_folder();
  if (!folder) return;
  if (auto started = services_.start_game(*folder); !started) {
    show_notice(error_notice(std::string(kGameStartTitle), started.error().text()));
    // Returns before after_launch is applied, so the window is neither closed nor minimised and
    // the notice can be seen.
    return;
  }
  switch (config.after_launch) {
    case AfterLaunch::Minimize:
      if (hooks_.minimise) hooks_.minimise();
      break;
    case AfterLaunch::Close:
      if (hooks_.close) hooks_.close();
      break;
    case AfterLaunch::Nothing: break;
  }
}

void App::save_config() {
  // The change stays in effect in memory even if writing fails; it is then missing from the file.
  auto saved = services_.save_config_file(config);
  if (saved) return;
  const std::string error = saved.error().text();
  logging::error(logging::target::kUi, "cannot save config: " + error);
  show_notice(error_notice("Настройки", "Не удалось сохранить настройки: " + error));
}

void App::show_notice(dialog::Notice notice) { dialog = std::move(notice); }

// ---- Read by the drawing code ---------------------------------------------

std::optional<std::filesystem::path> App::effective_game_folder() const {
  // Worked out anew on each call, so a newly saved folder counts at once. The velmora:: is needed
  // because the method hides the free function.
  return velmora::effective_game_folder(detected_game_folder, config);
}

MainButtonState App::main_button_state() const {
  if (busy()) return MainButtonState::Working;
  const auto folder = effective_game_folder();
  if (!folder) return MainButtonState::NoFolder;
  return client_ready(*folder) ? MainButtonState::Ready : MainButtonState::ClientMissing;
}

const char* App::main_button_label() const {
  const auto folder = effective_game_folder();
  // With no folder the label is "ИГРАТЬ", as nothing can be said about a client yet.
  return folder && !client_ready(*folder) ? "УСТАНОВИТЬ" : "ИГРАТЬ";
}

bool App::cancel_requested() const { return running_task && running_task->progress->is_cancelled(); }

bool App::client_exe_exists(const std::filesystem::path& folder) const {
  // An unset service counts as "not there", so the client is taken as missing.
  return services_.client_exe_exists && services_.client_exe_exists(folder);
}

bool App::client_ready(const std::filesystem::path& folder) const {
  // The executable alone is not enough, as it may come from an installation that broke off. An
  // unset install_unfinished counts as finished.
  return client_exe_exists(folder) && !(services_.install_unfinished && services_.install_unfinished(folder));
}

// Times that are compared with each other, such as last_status_at and a task's start, must come
// from here, so that a replaced clock governs them all.
Clock::time_point App::now() const { return services_.now ? services_.now() : Clock::now(); }

std::optional<std::uint64_t> App::game_folder_free_space() const {
  const auto folder = effective_game_folder();
  // No folder, an unset service and a failed query all give an empty result, which must not be
  // read as zero bytes free.
  if (!folder || !services_.free_space) return std::nullopt;
  auto free = services_.free_space(*folder);
  if (!free) return std::nullopt;
  return *free;
}

}  // namespace velmora::ui
