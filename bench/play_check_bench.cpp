// The Play check of an unchanged game folder with a warm digest cache,
// against the metadata-only limit of one stat per file.
//
// Setup (not timed): a temporary game folder with VELMORA_BENCH_PLAY_FILES
// small files (20000 unless set) in mixed-case subfolders, a manifest for
// them built in memory with their real digests, and a HashCache warmed by a
// first pass. The timed passes then find every file in order:
//
//   BM_stat_per_file       one platform::metadata call per file (full paths
//                          built beforehand): the floor any check stands on.
//   BM_play_check          sync_overlay as Play runs it (no force): the
//                          validation of every entry, then the check phase;
//                          nothing is downloaded since every file matches.
//                          The ApiClient's base is a dummy loop-back address
//                          (resolving links needs no network).
//   BM_hash_with_cache     the check phase alone, by hand: per file join the
//                          path, file_info, hash_with_cache on the metadata
//                          just taken (one stat per file, as the check does),
//                          compare the digest. The gap to BM_play_check is
//                          validation and status texts.
//   BM_cache_key, BM_safe_relative_path, BM_resolve_link
//                          one call per file of the pieces that cost most
//                          besides the system calls, as the check calls
//                          them: cache_key of the full path, the join of the
//                          checked path into one reused path, the link
//                          resolved through a LinkResolver.
//
// At the end the binary prints the medians as files per second and the
// ratio of each check to the stat floor (target: at most 2), from wall time
// and from CPU time (the steadier figure while other programs share the
// cores), and the CPU time per file of each piece. Repetitions:
// VELMORA_BENCH_REPS (5 unless set). The repetitions of the benchmarks run
// interleaved in random order unless --benchmark_enable_random_interleaving
// says otherwise, so that a change in the machine's load during the run
// weighs on the floor and the checks alike. The folder is removed at the end.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "api/address.h"
#include "api/client.h"
#include "api/records.h"
#include "hashing/hashing.h"
#include "overlay/overlay.h"
#include "platform/platform.h"
#include "task/task.h"

namespace {

namespace fs = std::filesystem;

struct Fixture {
  fs::path root;  // removed at the end
  fs::path game;  // root/game
  std::vector<velmora::api::ManifestFile> files;
  std::vector<fs::path> full_paths;  // game / file path, in manifest order
};

Fixture g;

std::uint64_t env_u64(const char* name, std::uint64_t fallback) {
  const auto value = velmora::platform::env(name);
  if (!value || value->empty()) return fallback;
  return std::strtoull(value->c_str(), nullptr, 10);
}

// "Textures/Pack_0A/Tile_00042.Dds"-like names: 5 top folders, up to 40
// subfolders each, 100 files per subfolder, letters in both cases.
std::string file_path(std::size_t i) {
  static const char* const kTop[] = {"Data", "Textures", "Sounds", "Maps", "Interface"};
  static const char* const kExt[] = {"Pak", "DDS", "ogg", "Map", "xml", "Txt"};
  const std::size_t folder = i / 100;
  char name[96];
  std::snprintf(name, sizeof name, "%s/Pack_%02zX/%s_%05zu.%s", kTop[folder % 5], folder / 5,
                (i % 3 == 0) ? "Tile" : (i % 3 == 1 ? "SND" : "cfg"), i, kExt[i % 6]);
  return name;
}

bool build_fixture() {
  std::random_device rd;
  g.root = velmora::platform::temp_dir() / ("velmora-play-bench-" + std::to_string(rd()));
  g.game = g.root / "game";
  const std::size_t count = env_u64("VELMORA_BENCH_PLAY_FILES", 20000);
  std::mt19937_64 rng(7);
  std::string content;
  for (std::size_t i = 0; i < count; ++i) {
    velmora::api::ManifestFile file;
    file.path = file_path(i);
    const fs::path full = g.game / file.path;
    std::error_code ec;
    fs::create_directories(full.parent_path(), ec);
    content.resize(64 + rng() % 4032);
    for (char& c : content) c = static_cast<char>(rng());
    std::ofstream(full, std::ios::binary) << content;
    auto digest = velmora::file_sha256(full);
    if (!digest) {
      std::fprintf(stderr, "cannot hash %s: %s\n", full.string().c_str(), digest.error().text().c_str());
      return false;
    }
    file.size = digest->bytes;
    file.sha256 = digest->hex;
    file.url = "files/" + file.path;
    g.files.push_back(std::move(file));
    g.full_paths.push_back(full);
  }
  return true;
}

void BM_stat_per_file(benchmark::State& state) {
  for (auto _ : state) {
    for (const fs::path& path : g.full_paths) {
      auto meta = velmora::platform::metadata(path);
      if (!meta) {
        state.SkipWithError("metadata failed");
        return;
      }
      benchmark::DoNotOptimize(meta->size);
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * g.full_paths.size()));
}

// One pass of the check by hand; false when a file is not in order.
bool check_by_hand(velmora::HashCache& cache, velmora::ProgressSink& progress) {
  for (const auto& file : g.files) {
    const fs::path full = g.game / file.path;
    auto info = velmora::file_info(full);
    if (!info || !*info || (*info)->size != file.size) return false;
    auto digest = velmora::hash_with_cache(cache, full, **info, false, progress);
    if (!digest || *digest != file.sha256) return false;
  }
  return true;
}

void BM_hash_with_cache(benchmark::State& state) {
  velmora::HashCache cache;  // without a file: never written
  velmora::TaskProgress progress;
  if (!check_by_hand(cache, progress) || cache.size() != g.files.size()) {  // warms the cache
    state.SkipWithError("warm-up pass failed");
    return;
  }
  for (auto _ : state) {
    if (!check_by_hand(cache, progress)) {
      state.SkipWithError("a file was not in order");
      return;
    }
  }
  if (cache.size() != g.files.size()) state.SkipWithError("the cache changed size");
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * g.files.size()));
}

void BM_play_check(benchmark::State& state) {
  auto client = velmora::api::ApiClient::create("http://127.0.0.1:9/");
  if (!client) {
    state.SkipWithError(client.error().text().c_str());
    return;
  }
  velmora::HashCache cache;  // without a file: never written
  velmora::TaskProgress progress;
  auto pass = [&]() -> bool {
    auto report = velmora::overlay::sync_overlay(*client, g.files, g.game, cache, false, progress);
    if (!report) {
      state.SkipWithError(report.error().text().c_str());
      return false;
    }
    if (report->checked != g.files.size() || report->downloaded != 0) {
      state.SkipWithError("the check wanted to download");
      return false;
    }
    return true;
  };
  if (!pass()) return;  // warms the cache
  if (cache.size() != g.files.size()) {
    state.SkipWithError("the warm-up pass left the cache incomplete");
    return;
  }
  for (auto _ : state) {
    if (!pass()) return;
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * g.files.size()));
}

// One call of `piece` per manifest file; `piece` answers false on failure.
template <class Piece>
void per_file(benchmark::State& state, Piece piece) {
  for (auto _ : state) {
    for (const auto& file : g.files) {
      if (!piece(file)) {
        state.SkipWithError("failed");
        return;
      }
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * g.files.size()));
}

void BM_cache_key(benchmark::State& state) {
  std::size_t i = 0;
  per_file(state, [&i](const velmora::api::ManifestFile&) {
    std::string key = velmora::cache_key(g.full_paths[i]);
    i = (i + 1) % g.full_paths.size();
    benchmark::DoNotOptimize(key);
    return !key.empty();
  });
}

void BM_safe_relative_path(benchmark::State& state) {
  fs::path full;  // reused, as the check does
  per_file(state, [&full](const velmora::api::ManifestFile& file) {
    auto joined = velmora::overlay::safe_relative_path_into(full, g.game, file.path);
    benchmark::DoNotOptimize(full);
    return joined.has_value();
  });
}

void BM_resolve_link(benchmark::State& state) {
  auto client = velmora::api::ApiClient::create("http://127.0.0.1:9/");
  if (!client) {
    state.SkipWithError(client.error().text().c_str());
    return;
  }
  const velmora::api::LinkResolver links(client->base());
  per_file(state, [&links](const velmora::api::ManifestFile& file) {
    auto url = links.href(file.url);
    return url.has_value();
  });
}

// Keeps the median (or the only run) of each benchmark's wall and CPU time
// per pass. On a shared machine the wall time includes waiting for a core;
// the CPU time does not, so its ratio is the steadier of the two.
class SummaryReporter : public benchmark::ConsoleReporter {
 public:
  using ConsoleReporter::ConsoleReporter;

  struct Times {
    double real_ms = 0;
    double cpu_ms = 0;
  };

  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.error_occurred) continue;
      const std::string& name = run.run_name.function_name;
      const Times times{run.GetAdjustedRealTime(), run.GetAdjustedCPUTime()};
      if (run.run_type == Run::RT_Aggregate) {
        if (run.aggregate_name == "median") medians_[name] = times;
      } else {
        singles_[name] = times;
      }
    }
  }

  std::optional<Times> times(const std::string& name) const {
    if (auto it = medians_.find(name); it != medians_.end()) return it->second;
    if (auto it = singles_.find(name); it != singles_.end()) return it->second;
    return std::nullopt;
  }

 private:
  std::map<std::string, Times> medians_;
  std::map<std::string, Times> singles_;
};

void print_summary(const SummaryReporter& reporter) {
  const auto floor = reporter.times("BM_stat_per_file");
  if (!floor) return;
  const double files = static_cast<double>(g.files.size());
  std::printf("\nPlay check of %zu unchanged files, warm cache (medians; 2 shared cores, expect noise):\n",
              g.files.size());
  std::printf("  %-20s %10.0f files/s wall %10.0f files/s CPU\n", "stat per file", files / floor->real_ms * 1e3,
              files / floor->cpu_ms * 1e3);
  for (const char* name : {"BM_play_check", "BM_hash_with_cache"}) {
    const auto t = reporter.times(name);
    if (!t) continue;
    const double wall_ratio = t->real_ms / floor->real_ms;
    const double cpu_ratio = t->cpu_ms / floor->cpu_ms;
    std::printf("  %-20s %10.0f files/s wall %10.0f files/s CPU   cost = %.2f x stat wall, %.2f x stat CPU"
                " (target <= 2: %s)\n",
                name + 3, files / t->real_ms * 1e3, files / t->cpu_ms * 1e3, wall_ratio, cpu_ratio,
                (wall_ratio <= 2.0 && cpu_ratio <= 2.0) ? "met" : "MISSED");
  }
  std::printf("  per file, CPU time:");
  for (const char* name : {"BM_stat_per_file", "BM_play_check", "BM_hash_with_cache", "BM_cache_key",
                           "BM_safe_relative_path", "BM_resolve_link"}) {
    if (const auto t = reporter.times(name)) std::printf(" %s %.2f us;", name + 3, t->cpu_ms * 1e3 / files);
  }
  std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
  // Interleaved repetitions by default; a flag on the command line comes
  // later and wins.
  std::vector<char*> args(argv, argv + argc);
  std::string interleave = "--benchmark_enable_random_interleaving=true";
  args.insert(args.begin() + (argc > 0 ? 1 : 0), interleave.data());
  int args_count = static_cast<int>(args.size());
  benchmark::Initialize(&args_count, args.data());
  if (benchmark::ReportUnrecognizedArguments(args_count, args.data())) return 1;

  const int reps = static_cast<int>(env_u64("VELMORA_BENCH_REPS", 5));
  for (auto [name, fn] : {std::pair{"BM_stat_per_file", &BM_stat_per_file}, std::pair{"BM_play_check", &BM_play_check},
                          std::pair{"BM_hash_with_cache", &BM_hash_with_cache}, std::pair{"BM_cache_key", &BM_cache_key},
                          std::pair{"BM_safe_relative_path", &BM_safe_relative_path},
                          std::pair{"BM_resolve_link", &BM_resolve_link}}) {
    benchmark::RegisterBenchmark(name, fn)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->Repetitions(reps)
        ->DisplayAggregatesOnly(true);
  }

  const bool built = build_fixture();
  int rc = 1;
  if (built) {
    SummaryReporter reporter(benchmark::ConsoleReporter::OO_Tabular);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    print_summary(reporter);
    rc = 0;
  }
  benchmark::Shutdown();
  std::error_code ec;
  fs::remove_all(g.root, ec);
  return rc;
}
