// Where the time of one Play goes: the steps of the Play task body, taken
// one by one with a clock around each, in a process of its own like
// `velmora-cli play`. bench/play_vs_stat.sh runs it many times and prints
// the medians; process start and exit are timed there (`velmora-cli --help`).
//
//   play_phases_bench --api URL --folder DIR --data DIR
//
// Prints one line of "name=WALL:CPU:FAULTS" triples: milliseconds of wall
// time and of the process's CPU time (all threads), and the page faults
// taken (fresh memory touched: costly on some virtual machines):
//   log         the start-up log set-up (rotation, opening launcher.log)
//   guard       the running-game guard (a process snapshot)
//   client      ApiClient::create
//   fetch       the manifest request and its body read into memory
//   parse       decoding the body into the Manifest record
//   cache_read  reading hashcache.json into memory
//   cache_load  HashCache::load (the read again, and decoding it)
//   check       sync_overlay (validation, then the check of every file)
//   save        HashCache::save (nothing to write when nothing changed)
//   total       all of the above
// Exit status 1 when a step fails or the folder is not in sync.
#include <chrono>
#include <ctime>

#include <sys/resource.h>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "api/client.h"
#include "api/records.h"
#include "api/requests.h"
#include "error/launcher_error.h"
#include "hashing/hashing.h"
#include "main/startup.h"
#include "overlay/overlay.h"
#include "platform/platform.h"
#include "task/task.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct Args {
  std::string api;
  fs::path folder;
  fs::path data;
};

bool parse_args(int argc, char** argv, Args& out) {
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string_view name = argv[i];
    if (name == "--api") out.api = argv[i + 1];
    else if (name == "--folder") out.folder = argv[i + 1];
    else if (name == "--data") out.data = argv[i + 1];
    else return false;
  }
  return argc == 7 && !out.api.empty();
}

class Phases {
 public:
  // Runs `step`, records its time under `name`; false when it failed.
  template <class Step>
  bool time(const char* name, Step&& step) {
    const auto start = Clock::now();
    const std::clock_t cpu_start = std::clock();
    const long faults_start = faults();
    const bool ok = step();
    const double cpu = 1000.0 * static_cast<double>(std::clock() - cpu_start) / CLOCKS_PER_SEC;
    times_.push_back({name, std::chrono::duration<double, std::milli>(Clock::now() - start).count(), cpu,
                      faults() - faults_start});
    return ok;
  }
  void print() const {
    double wall = 0, cpu = 0;
    long faults = 0;
    for (const Time& t : times_) {
      std::printf("%s=%.3f:%.3f:%ld ", t.name, t.wall, t.cpu, t.faults);
      wall += t.wall;
      cpu += t.cpu;
      faults += t.faults;
    }
    std::printf("total=%.3f:%.3f:%ld\n", wall, cpu, faults);
  }

 private:
  struct Time {
    const char* name;
    double wall, cpu;
    long faults;
  };
  static long faults() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt + usage.ru_majflt;
  }
  std::vector<Time> times_;
};

int fail(const char* step, const std::string& why) {
  std::fprintf(stderr, "play_phases_bench: %s: %s\n", step, why.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace velmora;
  platform::use_large_heap_pages();
  Args args;
  if (!parse_args(argc, argv, args)) {
    std::fprintf(stderr, "usage: play_phases_bench --api URL --folder DIR --data DIR\n");
    return 2;
  }
  if (platform::set_env("VELMORA_LAUNCHER_HOME", platform::path_text(args.data))) return fail("env", "set_env");

  Phases phases;
  TaskProgress progress;
  std::optional<api::ApiClient> client;
  std::string body;
  std::optional<api::Manifest> manifest;
  std::optional<HashCache> cache;
  std::string error;

  phases.time("log", [] {
    startup::prepare_log();
    return true;
  });
  if (!phases.time("guard", [] { return !is_game_running(); })) return fail("guard", "the game runs");
  if (!phases.time("client", [&] {
        auto c = api::ApiClient::create(args.api);
        if (!c) return error = c.error().text(), false;
        client = std::move(*c);
        return true;
      }))
    return fail("client", error);
  if (!phases.time("fetch", [&] {
        auto address = client->url("api/v1/client/manifest");
        if (!address) return error = address.error().text(), false;
        auto reply = client->get(*address).send();
        if (!reply) return error = api::from_transport(reply.error()).text(), false;
        auto checked = api::check_reply(std::move(*reply));
        if (!checked) return error = checked.error().text(), false;
        auto read = checked->read_all();
        if (!read) return error = api::from_transport(read.error()).text(), false;
        body = std::move(*read);
        return true;
      }))
    return fail("fetch", error);
  if (!phases.time("parse", [&] {
        auto m = api::decode<api::Manifest>(body);
        if (!m) return error = m.error().text(), false;
        manifest = std::move(*m);
        return true;
      }))
    return fail("parse", error);
  phases.time("cache_read", [&] { return platform::read_file(hash_cache_path()).has_value(); });
  phases.time("cache_load", [&] {
    cache = HashCache::load(hash_cache_path());
    return true;
  });
  if (!phases.time("check", [&] {
        auto report = overlay::sync_overlay(*client, manifest->files, args.folder, *cache, false, progress);
        if (!report) return error = report.error().text(), false;
        if (report->downloaded != 0) return error = "the folder was not in sync", false;
        return true;
      }))
    return fail("check", error);
  if (!phases.time("save", [&] {
        auto saved = cache->save();
        if (!saved) error = saved.error().text();
        return saved.has_value();
      }))
    return fail("save", error);
  phases.print();
  return 0;
}
