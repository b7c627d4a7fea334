/*
 * Walks the application's state and hands a callback the strings that come from servers, the
 * configuration, the file system or the user's typing. visit_outside_texts covers the main
 * window's data and passes an open dialog on to visit_dialog, which picks the strings of whichever
 * alternative is held. Nothing is collected or changed here; what happens to a string is up to the
 * callback.
 */
#include <string>
#include <variant>

#include "config/config.h"
#include "ui/app/app.h"
#include "ui/app/settings.h"

namespace velmora::ui {

namespace {

// The text is produced for this one call, so a callback should copy what it wants to keep instead
// of storing the view.
void visit_path(const std::optional<std::filesystem::path>& path, const std::function<void(std::string_view)>& visit) {
  if (path) visit(platform::path_text(*path));
}

// At most one branch runs, since a variant holds one alternative. FolderPrompt has no branch
// because it carries no data. A new dialog with text of its own needs a branch here, as the
// compiler does not report a missing one.
void visit_dialog(const Dialog& dialog, const std::function<void(std::string_view)>& visit) {
  if (const auto* notice = std::get_if<dialog::Notice>(&dialog)) {
    visit(notice->title);
    visit(notice->text);
  } else if (const auto* offline = std::get_if<dialog::OfflinePrompt>(&dialog)) {
    visit(offline->error);
  } else if (const auto* offer = std::get_if<dialog::InstallOffer>(&dialog)) {
    visit(offer->note);
  } else if (const auto* update = std::get_if<dialog::UpdateOffer>(&dialog)) {
    visit(update->release.latest);
  } else if (const auto* restart = std::get_if<dialog::RestartPrompt>(&dialog)) {
    visit(restart->version);
  } else if (const auto* registration = std::get_if<RegistrationDialog>(&dialog)) {
    if (registration->server_error) visit(*registration->server_error);
    for (const std::string* field : {&registration->email, &registration->nickname}) visit(*field);
  } else if (const auto* form = std::get_if<SettingsForm>(&dialog)) {
    visit_path(form->client_dir, visit);
    visit(platform::path_text(data_dir()));
    if (form->error) visit(*form->error);
    for (const ServerPreset& server : form->servers) {
      visit(server.name);
      visit(server.api_base);
    }
  }
}

}  // namespace

void visit_outside_texts(const App& app, const std::function<void(std::string_view)>& visit) {
  if (app.status) {
    visit(app.status->game_version);
    visit(app.status->motd);
    for (const api::ServerInfo& server : app.status->servers) {
      visit(server.id);
      visit(server.name);
    }
  }
  for (const api::NewsItem& item : app.news) {
    visit(item.title);
    visit(item.date);
    visit(item.body);
  }
  // The staged version is not an error; it shares the loop because all three members are optional
  // strings. *error is the optional and **error the string inside it.
  for (const auto* error : {&app.status_error, &app.news_error, &app.staged_version})
    if (*error) visit(**error);
  if (app.pending_update) visit(app.pending_update->latest);
  for (const ServerPreset& server : app.config.servers) visit(server.name);
  visit_path(app.effective_game_folder(), visit);
  if (app.running_task) visit(app.running_task->progress->label());
  if (app.dialog) visit_dialog(*app.dialog, visit);
}

}  // namespace velmora::ui
