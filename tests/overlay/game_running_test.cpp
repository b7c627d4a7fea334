// Play and Verify refuse to touch the game folder while the game runs, as
// the process list tells it: a real process named like the client, in any
// ASCII case, counts; a name without ".exe" does not. (These tests start a
// fake client: the overlay tests never run beside other file checks.)
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>

#include "error/launcher_error.h"
#include "overlay/overlay.h"
#include "platform/platform.h"
#include "support/fixtures.h"
#include "support/process.h"
#include "task/task.h"

namespace velmora {
namespace {

using namespace std::chrono_literals;

// Nothing listens on this loop-back port: a check that gets as far as the
// network ends Offline without touching anything.
constexpr const char* kNoServer = "http://127.0.0.1:1/";
const std::string kRefusal = debug_string(TaskOutcome(
    outcome::Failed{"Игра уже запущена (Drovnika.exe). Закройте её, чтобы лаунчер мог проверить и обновить файлы."}));
const std::string kNoConnection =
    debug_string(TaskOutcome(outcome::Offline{"Нет связи с сервером: не удалось подключиться к серверу"}));

// A long sleep under another file name: the process list shows that name.
class NamedProcess {
 public:
  NamedProcess(const fs::path& folder, const std::string& name) {
    fs::create_directories(folder);
    fs::copy_file("/bin/sleep", folder / name);
    process_ = std::make_unique<fixtures::Process>(std::vector<std::string>{(folder / name).string(), "600"},
                                                   fixtures::Process::Options{});
    // Listed once the program has replaced the test's copy of itself.
    listed_ = fixtures::eventually(
        [&] {
          auto names = platform::running_process_names();
          return names && std::find(names->begin(), names->end(), name) != names->end();
        },
        20s);
  }
  bool listed() const { return listed_; }

 private:
  std::unique_ptr<fixtures::Process> process_;
  bool listed_ = false;
};

TEST(GameRunning, PlayAndVerifyRefuseWhileTheGameRuns) {
  struct Case {
    const char* process_name;  // none: no stand-in runs
    bool refused;
  };
  const Case cases[] = {
      {nullptr, false},
      {"Drovnika.exe", true},
      {"DROVNIKA.EXE", true},
      {"Drovnika", false},
      {"Drovnika.exe.1", false},
  };
  fixtures::TempDir dir;
  fixtures::ScopedEnv home("VELMORA_LAUNCHER_HOME", (dir / "data").string());
  const fs::path game = dir / "game";
  fixtures::write_file(game / "Drovnika.exe", "MZ");
  for (const auto& c : cases) {
    const std::string shown = c.process_name ? c.process_name : "no process";
    std::unique_ptr<NamedProcess> stand_in;
    if (c.process_name) {
      stand_in = std::make_unique<NamedProcess>(dir / ("bin-" + std::to_string(&c - cases)), c.process_name);
      ASSERT_TRUE(stand_in->listed()) << shown;
    }
    EXPECT_EQ(is_game_running(), c.refused) << shown;
    for (const bool verify : {false, true}) {
      TaskProgress progress;
      const std::string outcome = debug_string(overlay::run_verify(kNoServer, game, verify, verify, progress));
      EXPECT_EQ(outcome, c.refused ? kRefusal : kNoConnection) << shown << (verify ? ", Verify" : ", Play");
    }
  }
}

}  // namespace
}  // namespace velmora
