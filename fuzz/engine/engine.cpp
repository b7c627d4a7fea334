// A small coverage-guided mutation engine for the fuzz drivers.
//
// It runs the seed inputs, keeps those that reach new edges (coverage.h) as
// the corpus, then repeatedly takes a corpus entry, applies a few random
// mutations (mutator.h) and runs the result; an input that reaches a new
// edge or a new hit-count class of an edge joins the corpus. A sanitizer
// report, a broken property, a leak or a time-out ends the process with the
// input saved (watch.h), so that `driver --run FILE` reproduces it. With the
// same seed, seeds and dictionary, two runs try the same inputs in the same
// order; a budget in runs ends them at the same input, a budget in seconds
// wherever the clock says.
//
// Not compiled with coverage itself, so its own work does not count.
#include <sanitizer/lsan_interface.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "coverage.h"
#include "fuzz.h"
#include "inputs.h"
#include "mutator.h"
#include "watch.h"

namespace velmora::fuzz {

namespace {

namespace fs = std::filesystem;

// ---- Options ----------------------------------------------------------------

struct Options {
  std::uint64_t seed = 1;
  std::optional<std::uint64_t> runs;
  std::optional<double> seconds;
  std::size_t max_len = 4096;
  double timeout = 10;
  std::vector<std::string> dicts;
  std::string corpus_out;
  std::string artifacts = ".";
  bool run_only = false;
  bool verbose = false;
  bool help = false;
  std::vector<std::string> inputs;
};

constexpr const char* kUsage =
    "usage: %s [options] [SEED_DIR_OR_FILE...]\n"
    "       %s --run FILE...   (run the given inputs once each, e.g. a saved crash)\n"
    "options:\n"
    "  --seed N          random seed (default 1)\n"
    "  --runs N          stop after N executions\n"
    "  --seconds S       stop after S seconds\n"
    "  --max-len N       longest input the mutations make, reached slowly (default 4096)\n"
    "  --timeout S       an input running longer is a finding (default 10)\n"
    "  --dict FILE       dictionary of tokens (\"token\" per line, \\xNN escapes)\n"
    "  --corpus-out DIR  write each input that found new coverage to DIR\n"
    "  --artifacts DIR   where crash-*, leak-* and timeout-* files go (default .)\n"
    "  --verbose         a line for every new corpus entry\n";

template <class T>
bool parse_number(std::string_view text, T& out) {
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && end == text.data() + text.size();
}

std::optional<Options> parse_options(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    std::string_view value;
    bool has_value = false;
    if (arg.starts_with("--")) {
      if (auto eq = arg.find('='); eq != std::string_view::npos) {
        value = arg.substr(eq + 1);
        arg = arg.substr(0, eq);
        has_value = true;
      }
    }
    auto need = [&]() -> bool {
      if (has_value) return true;
      if (i + 1 >= argc) return false;
      value = argv[++i];
      return true;
    };
    bool ok = true;
    if (arg == "--help" || arg == "-h") o.help = true;
    else if (arg == "--run") o.run_only = true;
    else if (arg == "--verbose") o.verbose = true;
    else if (arg == "--seed") ok = need() && parse_number(value, o.seed);
    else if (arg == "--runs") ok = need() && parse_number(value, o.runs.emplace());
    else if (arg == "--seconds") ok = need() && parse_number(value, o.seconds.emplace());
    else if (arg == "--max-len") ok = need() && parse_number(value, o.max_len) && o.max_len > 0;
    else if (arg == "--timeout") ok = need() && parse_number(value, o.timeout);
    else if (arg == "--dict") ok = need() && (o.dicts.emplace_back(value), true);
    else if (arg == "--corpus-out") ok = need() && (o.corpus_out = value, true);
    else if (arg == "--artifacts") ok = need() && (o.artifacts = value, true);
    else if (arg.starts_with("--")) ok = false;
    else o.inputs.emplace_back(arg);
    if (!ok) {
      std::fprintf(stderr, "velmora-fuzz: bad option %s\n", argv[i]);
      return std::nullopt;
    }
  }
  return o;
}

// ---- Inputs on disk -----------------------------------------------------------

// ---- Coverage bookkeeping ---------------------------------------------------

// Hit counts in classes (1, 2, 3, 4-7, 8-15, 16-31, 32-127, 128+), one bit
// each: a known edge taken a new number of times also counts as new.
constexpr std::array<std::uint8_t, 256> make_classes() {
  std::array<std::uint8_t, 256> c{};
  for (unsigned n = 1; n < 256; ++n)
    c[n] = n == 1 ? 1 : n == 2 ? 2 : n == 3 ? 4 : n < 8 ? 8 : n < 16 ? 16 : n < 32 ? 32 : n < 128 ? 64 : 128;
  return c;
}
constexpr auto kClasses = make_classes();

class CoverageTotal {
 public:
  // Folds the map of the input that just ran in; whether it showed anything
  // new.
  bool merge(const std::uint8_t* map) {
    bool fresh = false;
    for (std::size_t w = 0; w < kCoverageMapSize; w += 8) {
      std::uint64_t word;
      std::memcpy(&word, map + w, 8);
      if (word == 0) continue;
      for (std::size_t i = w; i < w + 8; ++i) {
        const std::uint8_t bits = kClasses[map[i]];
        if ((seen_[i] & bits) == bits) continue;
        if (seen_[i] == 0) ++edges_;
        seen_[i] |= bits;
        fresh = true;
      }
    }
    return fresh;
  }
  std::size_t edges() const { return edges_; }

 private:
  std::array<std::uint8_t, kCoverageMapSize> seen_{};
  std::size_t edges_ = 0;
};

// ---- The engine ---------------------------------------------------------------

class Engine {
 public:
  Engine(Options options, std::vector<Bytes> dictionary, std::string name)
      : opt_(std::move(options)), rng_(opt_.seed), dict_(std::move(dictionary)), mutator_(rng_, dict_),
        name_(std::move(name)) {}

  // Runs the inputs once each, without mutating them.
  int run_files(const std::vector<fs::path>& files) {
    for (const auto& file : files) {
      auto bytes = read_bytes(file);
      if (!bytes) return cannot_read(file);
      std::fprintf(stderr, "velmora-fuzz: running %s (%zu bytes)\n", file.c_str(), bytes->size());
      run(*bytes);
    }
    std::fprintf(stderr, "velmora-fuzz: %zu input(s) ran without a finding\n", files.size());
    return 0;
  }

  int fuzz(const std::vector<fs::path>& seeds) {
    start_ns_ = now_ns();
    if (!run_seeds(seeds)) return 2;
    const std::size_t seed_edges = coverage_.edges();
    std::int64_t next_report = start_ns_ + kReportEvery;
    while (!budget_spent()) {
      Bytes input = corpus_[rng_.below(corpus_.size())];
      mutator_.mutate(input, corpus_[rng_.below(corpus_.size())], std::max(length_limit_, input.size()));
      if (run(input)) keep(std::move(input));
      grow_length_limit();
      if (const std::int64_t now = now_ns(); now >= next_report) {
        report("pulse");
        next_report = now + kReportEvery;
      }
    }
    const double seconds = elapsed();
    std::printf("%s: %llu executions in %.1f s (%.0f/s), edges %zu after the seeds, %zu at the end (+%zu), "
                "corpus %zu, no findings\n",
                name_.c_str(), static_cast<unsigned long long>(execs_), seconds, rate(), seed_edges,
                coverage_.edges(), coverage_.edges() - seed_edges, corpus_.size());
    return 0;
  }

 private:
  static constexpr std::int64_t kReportEvery = 5'000'000'000;  // ns
  static constexpr std::uint64_t kPatience = 2000;  // executions without new coverage before inputs may grow

  Options opt_;
  Random rng_;
  std::vector<Bytes> dict_;
  Mutator mutator_;
  std::string name_;
  CoverageTotal coverage_;
  std::vector<Bytes> corpus_;
  std::uint64_t execs_ = 0;
  std::int64_t start_ns_ = 0;
  unsigned leak_checks_left_ = 1000;
  std::size_t length_limit_ = 64;  // the longest input mutations make now
  std::uint64_t last_new_ = 0;     // the execution that last found coverage

  // Runs one input; whether it reached new coverage.
  bool run(std::span<const std::uint8_t> input) {
    // An exact-size heap copy, so that a read past the end is a finding.
    std::unique_ptr<std::uint8_t[]> copy(new std::uint8_t[input.size()]);
    if (!input.empty()) std::memcpy(copy.get(), input.data(), input.size());
    reset_coverage();
    input_started(copy.get(), input.size());
    try {
      LLVMFuzzerTestOneInput(copy.get(), input.size());
    } catch (const std::exception& e) {
      std::fprintf(stderr, "\nvelmora-fuzz: exception escaped the code under test: %s\n", e.what());
      std::abort();
    } catch (...) {
      std::fprintf(stderr, "\nvelmora-fuzz: exception escaped the code under test\n");
      std::abort();
    }
    check_leaks();
    input_finished();
    ++execs_;
    return coverage_.merge(coverage_map());
  }

  // The empty input, then each seed; the seeds that reach new coverage
  // start the corpus and set the first length limit.
  bool run_seeds(const std::vector<fs::path>& seeds) {
    run(Bytes{});
    corpus_.emplace_back();
    for (const auto& file : seeds) {
      auto bytes = read_bytes(file);
      if (!bytes) return cannot_read(file) == 0;
      if (run(*bytes)) corpus_.push_back(std::move(*bytes));
    }
    for (const Bytes& entry : corpus_) length_limit_ = std::max(length_limit_, entry.size());
    length_limit_ = std::min(length_limit_, opt_.max_len);
    std::fprintf(stderr, "%s: %zu seeds, %zu kept, %zu edges\n", name_.c_str(), seeds.size(), corpus_.size(),
                 coverage_.edges());
    return true;
  }

  void keep(Bytes input) {
    last_new_ = execs_;
    if (opt_.verbose) report("NEW");
    if (!opt_.corpus_out.empty()) write_input(opt_.corpus_out, input);
    corpus_.push_back(std::move(input));
  }

  // A full leak check costs milliseconds: only after an input that
  // allocated more than it released (most such inputs filled a cache made
  // once), and only so often.
  void check_leaks() {
    if (input_allocations_balanced() || leak_checks_left_ == 0) return;
    --leak_checks_left_;
    if (__lsan_do_recoverable_leak_check() == 0) return;
    std::fprintf(stderr, "\nvelmora-fuzz: the input leaked memory\n");
    save_running_input("leak");
    std::_Exit(1);  // no second report of the same leak at exit
  }

  // Inputs may grow only slowly: short inputs run fast and find the same
  // edges first. After a while without new coverage the limit grows by an
  // eighth, up to --max-len.
  void grow_length_limit() {
    if (execs_ - last_new_ < kPatience || length_limit_ >= opt_.max_len) return;
    length_limit_ = std::min(opt_.max_len, length_limit_ + length_limit_ / 8 + 1);
    last_new_ = execs_;
  }

  double elapsed() const { return static_cast<double>(now_ns() - start_ns_) / 1e9; }
  double rate() const {
    const double seconds = elapsed();
    return seconds > 0 ? static_cast<double>(execs_) / seconds : 0.0;
  }

  bool budget_spent() const {
    return (opt_.runs && execs_ >= *opt_.runs) || (opt_.seconds && elapsed() >= *opt_.seconds);
  }

  void report(const char* what) const {
    std::fprintf(stderr, "%s: #%llu %s edges %zu corpus %zu length limit %zu exec/s %.0f\n", name_.c_str(),
                 static_cast<unsigned long long>(execs_), what, coverage_.edges(), corpus_.size(), length_limit_,
                 rate());
  }

  static int cannot_read(const fs::path& file) {
    std::fprintf(stderr, "velmora-fuzz: cannot read %s\n", file.c_str());
    return 2;
  }
};

int engine_main(int argc, char** argv) {
  auto options = parse_options(argc, argv);
  if (!options || options->help) {
    std::fprintf(options ? stdout : stderr, kUsage, argv[0], argv[0]);
    return options ? 0 : 2;
  }
  std::vector<Bytes> dictionary;
  for (const auto& d : options->dicts) {
    auto tokens = read_dictionary(d);
    if (!tokens) return 2;
    dictionary.insert(dictionary.end(), tokens->begin(), tokens->end());
  }
  if (!options->corpus_out.empty()) {
    std::error_code ec;
    fs::create_directories(options->corpus_out, ec);
    if (ec) {
      std::fprintf(stderr, "velmora-fuzz: cannot create %s: %s\n", options->corpus_out.c_str(), ec.message().c_str());
      return 2;
    }
  }
  // Reproducing a saved input writes no new copy of it.
  if (!start_watching({options->artifacts, !options->run_only, options->timeout})) {
    std::fprintf(stderr, "velmora-fuzz: the name of the findings folder is too long\n");
    return 2;
  }

  const auto files = input_files(options->inputs);
  Engine engine(*options, std::move(dictionary), fs::path(argv[0]).filename().string());
  if (options->run_only) return engine.run_files(files);
  if (!options->runs && !options->seconds)
    std::fprintf(stderr, "velmora-fuzz: running until stopped (give --runs or --seconds for a budget)\n");
  return engine.fuzz(files);
}

}  // namespace

}  // namespace velmora::fuzz

int main(int argc, char** argv) { return velmora::fuzz::engine_main(argc, argv); }
