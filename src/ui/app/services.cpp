// The real outside world of App: the API requests, the folder picker, the
// task bodies, the game, the file manager, the restart and the settings file.
#include "api/requests.h"
#include "game/game.h"
#include "selfupdate/selfupdate.h"
#include "taskbody/taskbody.h"
#include "ui/app/app.h"

namespace velmora::ui {

AppServices default_services() {
  AppServices s;
  s.now = [] { return Clock::now(); };
  s.status_job = [](const std::string& api_base, std::uint64_t generation) -> WorkerMessage {
    auto status = api::fetch_status(api_base);
    message::StatusLoaded m{.result = {}, .generation = generation};
    if (status) m.result = std::move(*status);
    else m.result = std::unexpected(status.error().text());
    return m;
  };
  s.news_job = [](const std::string& api_base, std::uint64_t generation) -> WorkerMessage {
    auto news = api::fetch_news(api_base);
    message::NewsLoaded m{.result = {}, .generation = generation};
    if (news) m.result = std::move(*news);
    else m.result = std::unexpected(news.error().text());
    return m;
  };
  s.register_job = [](const std::string& api_base, const action::Register& form) -> WorkerMessage {
    return message::RegisterFinished{api::register_account(api_base, form.email, form.nickname, form.password)};
  };
  s.folder_job = pick_folder_job;
  s.task_body = run_task_body;
  s.start_game = velmora::start_game;
  s.is_game_running = velmora::is_game_running;
  s.client_exe_exists = velmora::client_exe_exists;
  s.open_folder = platform::open_folder;
  s.free_space = platform::free_space;
  s.restart_launcher = [] { return selfupdate::restart_launcher(platform::current_exe_path()); };
  s.save_config_file = velmora::save_config_file;
  return s;
}

}  // namespace velmora::ui
