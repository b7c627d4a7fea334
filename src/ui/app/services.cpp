// The real outside world of App: the API requests, the folder picker, the
// task bodies, the game, the file manager, the restart and the settings file.
#include "api/requests.h"
#include "game/game.h"
#include "selfupdate/selfupdate.h"
#include "taskbody/taskbody.h"
#include "ui/app/app.h"

namespace velmora::ui {

namespace {

// The message of a status or news worker: the reply, or its text for the user.
template <class Message, class T>
Message loaded(Result<T> reply, std::uint64_t generation) {
  Message m{.result = {}, .generation = generation};
  if (reply) m.result = std::move(*reply);
  else m.result = std::unexpected(reply.error().text());
  return m;
}

// The status message also carries the failure as the log writes it.
WorkerMessage status_loaded(Result<api::Status> reply, std::uint64_t generation) {
  std::string log_text = reply ? std::string() : reply.error().log_text();
  auto m = loaded<message::StatusLoaded>(std::move(reply), generation);
  m.log_text = std::move(log_text);
  return m;
}

}  // namespace

AppServices default_services() {
  AppServices s;
  s.now = [] { return Clock::now(); };
  s.status_job = [](const std::string& api_base, std::uint64_t generation) {
    return status_loaded(api::fetch_status(api_base), generation);
  };
  s.news_job = [](const std::string& api_base, std::uint64_t generation) {
    return loaded<message::NewsLoaded>(api::fetch_news(api_base), generation);
  };
  s.register_job = [](const std::string& api_base, const action::Register& form) -> WorkerMessage {
    return message::RegisterFinished{api::register_account(api_base, form.email, form.nickname, form.password)};
  };
  s.folder_job = pick_folder_job;
  s.task_body = run_task_body;
  s.start_game = velmora::start_game;
  s.is_game_running = velmora::is_game_running;
  s.client_exe_exists = velmora::client_exe_exists;
  s.install_unfinished = velmora::install_unfinished;
  s.open_folder = platform::open_folder;
  s.free_space = platform::free_space;
  s.restart_launcher = [] { return selfupdate::restart_launcher(platform::current_exe_path()); };
  s.save_config_file = velmora::save_config_file;
  return s;
}

}  // namespace velmora::ui
