// App on fakes of everything outside it: a manual clock, request jobs that
// return canned replies (and can be held back), a recording task body, and
// recording game start, file manager, restart and settings file. Each test
// gets its own log file.
//
// Jobs run on the real worker threads, which are detached and may outlive a
// test, so everything they touch lives in a shared World.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "logging/logging.h"
#include "support/fixtures.h"
#include "support/process.h"
#include "ui/app/app.h"

namespace velmora::apptest {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using ui::App;
using ui::Clock;
using ui::WorkerMessage;

// Holds back the jobs that wait on it until it is opened.
class Gate {
 public:
  void wait() {
    std::unique_lock lock(m_);
    cv_.wait(lock, [&] { return open_; });
  }
  void open() {
    {
      std::lock_guard lock(m_);
      open_ = true;
    }
    cv_.notify_all();
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  bool open_ = false;
};

struct StatusRequest {
  std::string api_base;
  std::uint64_t generation = 0;
};

struct TaskRun {
  TaskKind kind;
  TaskInputs inputs;
};

// What the fakes reply and what they saw. Fields read or written by jobs on
// worker threads are guarded by `m`; the rest belongs to the main thread.
struct World {
  std::mutex m;
  // Replies, taken by the jobs when they run.
  std::expected<api::Status, std::string> status_reply = api::Status{};
  std::expected<std::vector<api::NewsItem>, std::string> news_reply = std::vector<api::NewsItem>{};
  std::expected<std::string, std::string> register_reply = std::string("Hero");
  std::optional<fs::path> folder_reply;
  TaskOutcome task_outcome = outcome::Cancelled{};
  std::shared_ptr<Gate> status_gate, task_gate;
  // What the jobs saw.
  std::vector<StatusRequest> status_requests, news_requests;
  std::vector<std::pair<std::string, ui::action::Register>> registrations;
  std::vector<std::optional<fs::path>> folder_picks;
  std::vector<TaskRun> tasks;

  // Main thread only.
  Clock::time_point now = Clock::time_point{} + std::chrono::hours(1);
  std::set<fs::path> folders_with_exe;
  std::set<fs::path> folders_unfinished;  // hold an unfinished installation
  bool game_running = false;
  VoidResult start_result;
  std::vector<fs::path> games_started;
  std::error_code open_folder_error;
  std::vector<fs::path> folders_opened;
  platform::SysResult<std::uint64_t> free_space = std::uint64_t{5} << 30;
  std::expected<void, std::string> restart_result;
  int restarts = 0;
  VoidResult save_result;
  std::vector<Config> saved;

  // Hooks.
  std::atomic<int> redraws{0};
  std::vector<std::chrono::milliseconds> frame_requests;
  int closes = 0;
  int minimises = 0;

  template <class T>
  T locked(const T& field) {
    std::lock_guard lock(m);
    return field;
  }
};

inline ui::AppServices fake_services(const std::shared_ptr<World>& w) {
  ui::AppServices s;
  s.now = [w] { return w->now; };
  s.status_job = [w](const std::string& api_base, std::uint64_t generation) -> WorkerMessage {
    std::shared_ptr<Gate> gate;
    {
      std::lock_guard lock(w->m);
      w->status_requests.push_back({api_base, generation});
      gate = w->status_gate;
    }
    if (gate) gate->wait();
    std::lock_guard lock(w->m);
    return ui::message::StatusLoaded{w->status_reply, generation};
  };
  s.news_job = [w](const std::string& api_base, std::uint64_t generation) -> WorkerMessage {
    std::lock_guard lock(w->m);
    w->news_requests.push_back({api_base, generation});
    return ui::message::NewsLoaded{w->news_reply, generation};
  };
  s.register_job = [w](const std::string& api_base, const ui::action::Register& form) -> WorkerMessage {
    std::lock_guard lock(w->m);
    w->registrations.emplace_back(api_base, form);
    return ui::message::RegisterFinished{w->register_reply};
  };
  s.folder_job = [w](const std::optional<fs::path>& start) -> WorkerMessage {
    std::lock_guard lock(w->m);
    w->folder_picks.push_back(start);
    return ui::message::FolderChosen{w->folder_reply};
  };
  s.task_body = [w](TaskKind kind, const TaskInputs& inputs, ProgressSink&) {
    std::shared_ptr<Gate> gate;
    {
      std::lock_guard lock(w->m);
      w->tasks.push_back({kind, inputs});
      gate = w->task_gate;
    }
    if (gate) gate->wait();
    std::lock_guard lock(w->m);
    return w->task_outcome;
  };
  s.start_game = [w](const fs::path& folder) -> VoidResult {
    w->games_started.push_back(folder);
    return w->start_result;
  };
  s.is_game_running = [w] { return w->game_running; };
  s.client_exe_exists = [w](const fs::path& folder) { return w->folders_with_exe.contains(folder); };
  s.install_unfinished = [w](const fs::path& folder) { return w->folders_unfinished.contains(folder); };
  s.open_folder = [w](const fs::path& folder) {
    w->folders_opened.push_back(folder);
    return w->open_folder_error;
  };
  s.free_space = [w](const fs::path&) { return w->free_space; };
  s.restart_launcher = [w] {
    ++w->restarts;
    return w->restart_result;
  };
  s.save_config_file = [w](const Config& config) -> VoidResult {
    w->saved.push_back(config);
    return w->save_result;
  };
  return s;
}

inline ui::WindowHooks fake_hooks(const std::shared_ptr<World>& w) {
  ui::WindowHooks h;
  h.redraw = [w] { ++w->redraws; };
  h.frame_within = [w](std::chrono::milliseconds d) { w->frame_requests.push_back(d); };
  h.close = [w] { ++w->closes; };
  h.minimise = [w] { ++w->minimises; };
  return h;
}

// A configuration with two servers, the first selected.
inline Config two_servers() {
  Config c;
  c.servers = {{"Германия", "https://launcher.velmora.games/"}, {"Тест", "http://127.0.0.2:8080/"}};
  return c;
}

inline api::LauncherInfo release(std::string latest, bool required = false) {
  return api::LauncherInfo{std::move(latest), "https://launcher.velmora.games/VelmoraLauncher.exe",
                           std::string(64, 'a'), required};
}

inline api::Status status_with(std::optional<api::LauncherInfo> launcher, std::string game_version = "0.9.0") {
  api::Status s;
  s.project = "VELMORA";
  s.game_version = std::move(game_version);
  s.servers = {{"s1", "Мир", "login.velmora.games", true, 10, 2}};
  s.launcher = std::move(launcher);
  return s;
}

class AppTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(logging::install_file_logger(log_dir_.path() / "launcher.log")); }

  void TearDown() override {
    // Let held-back jobs end; their threads are detached.
    std::lock_guard lock(world->m);
    if (world->status_gate) world->status_gate->open();
    if (world->task_gate) world->task_gate->open();
  }

  // An App whose effective game folder is game_ (with "Drovnika.exe").
  App& make_app(Config config = two_servers(), std::optional<fs::path> detected = std::nullopt) {
    app_.emplace(std::move(config), std::move(detected), fake_services(world), fake_hooks(world));
    return *app_;
  }
  App& make_ready_app(Config config = two_servers()) {
    config.client_dir = game_;
    world->folders_with_exe.insert(game_);
    return make_app(std::move(config));
  }

  // Runs frames until `done` holds; false after 10 s.
  template <class F>
  bool frames_until(F done) {
    return fixtures::eventually(
        [&] {
          app_->logic();
          return done();
        },
        10s);
  }
  bool frames_until_idle() {
    return frames_until([&] { return !app_->busy(); });
  }

  // Handles one message, as a frame would after its worker sent it.
  void deliver(WorkerMessage m) { app_->handle_message(std::move(m)); }

  std::string log() const { return fixtures::read_file(log_dir_.path() / "launcher.log"); }
  bool logged(const std::string& line) const { return log().find(line + "\n") != std::string::npos; }

  template <class T>
  const T* dialog_as() const {
    return app_->dialog ? std::get_if<T>(&*app_->dialog) : nullptr;
  }
  // The open notice, or an empty one that matches no expectation.
  ui::dialog::Notice notice() const {
    const auto* n = dialog_as<ui::dialog::Notice>();
    return n ? *n : ui::dialog::Notice{"<no notice>", "", false};
  }

  std::shared_ptr<World> world = std::make_shared<World>();
  fixtures::TempDir log_dir_;
  const fs::path game_ = "/games/drovnika";
  std::optional<App> app_;
};

}  // namespace velmora::apptest
