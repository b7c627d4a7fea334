// A small coverage-guided mutation engine for the fuzz drivers.
//
// It runs the seed inputs, keeps those that reach new edges (coverage.h) as
// the corpus, then repeatedly takes a corpus entry, applies a few random
// mutations (bit and byte changes, inserts, deletes, copies inside the
// input, splices with another entry, dictionary tokens, UTF-8 code points)
// and runs the result; an input that reaches a new edge or a new hit-count
// class of an edge joins the corpus. A sanitizer report or a broken property
// ends the process; the input that was running is then written to
// "{artifacts}/crash-{hash}" (or "timeout-{hash}") so that `driver --run
// FILE` reproduces it. With the same seed, seeds and dictionary, two runs
// try the same inputs in the same order; a budget in runs ends them at the
// same input, a budget in seconds wherever the clock says.
//
// Not compiled with coverage itself, so its own work does not count.
#include <dlfcn.h>
#include <fcntl.h>
#include <sanitizer/common_interface_defs.h>
#include <sanitizer/lsan_interface.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "coverage.h"
#include "fuzz.h"

extern "C" const char* __asan_default_options() {
  // An abort (a broken property, std::terminate) is reported with its stack
  // like any other finding; a huge allocation or a runaway memory use is a
  // finding, not a dead machine.
  return "handle_abort=1:max_allocation_size_mb=1024:hard_rss_limit_mb=2048";
}

extern "C" const char* __ubsan_default_options() { return "print_stacktrace=1:halt_on_error=1"; }

// In the sanitizer runtime, without a header in GCC's installation.
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*, std::size_t),
                                                         void (*free_hook)(const volatile void*));

namespace velmora::fuzz {

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// ---- What the crash handlers need (written before each input) ---------------

volatile const std::uint8_t* g_input = nullptr;
volatile std::size_t g_input_size = 0;
volatile sig_atomic_t g_running = 0;
volatile sig_atomic_t g_save_findings = 1;
volatile std::int64_t g_input_started_ns = 0;
std::int64_t g_timeout_ns = 0;
// Allocations and releases while an input runs: when they differ, the input
// may have leaked.
std::size_t g_mallocs = 0;
std::size_t g_frees = 0;
char g_artifact_prefix[2048] = "./";

std::int64_t now_ns() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return std::int64_t{ts.tv_sec} * 1'000'000'000 + ts.tv_nsec;
}

std::uint64_t fnv1a(const std::uint8_t* data, std::size_t size) {
  std::uint64_t h = 0xcbf29ce484222325ull;
  for (std::size_t i = 0; i < size; ++i) h = (h ^ data[i]) * 0x100000001b3ull;
  return h;
}

void hex16(std::uint64_t v, char* out) {
  static constexpr char kHex[] = "0123456789abcdef";
  for (int i = 15; i >= 0; --i, v >>= 4) out[i] = kHex[v & 15];
}

void write_stderr(const char* text) {
  std::size_t left = std::strlen(text);
  while (left > 0) {
    const ssize_t n = ::write(STDERR_FILENO, text, left);
    if (n <= 0) return;
    text += n;
    left -= static_cast<std::size_t>(n);
  }
}

// Writes the running input to "{prefix}{kind}-{hash}". Only async-signal-safe
// calls: it runs from the sanitizers' death callback and from SIGALRM.
void save_running_input(const char* kind) {
  if (!g_running || !g_save_findings) return;
  const auto* data = const_cast<const std::uint8_t*>(g_input);
  const std::size_t size = g_input_size;
  char path[sizeof g_artifact_prefix + 64];
  std::size_t n = 0;
  for (const char* p = g_artifact_prefix; *p != '\0'; ++p) path[n++] = *p;
  for (const char* p = kind; *p != '\0'; ++p) path[n++] = *p;
  path[n++] = '-';
  hex16(fnv1a(data, size), path + n);
  n += 16;
  path[n] = '\0';
  const int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    write_stderr("velmora-fuzz: cannot save the input to ");
    write_stderr(path);
    write_stderr("\n");
    return;
  }
  std::size_t done = 0;
  while (done < size) {
    const ssize_t w = ::write(fd, data + done, size - done);
    if (w <= 0) break;
    done += static_cast<std::size_t>(w);
  }
  ::close(fd);
  write_stderr("velmora-fuzz: FINDING: the input is saved as ");
  write_stderr(path);
  write_stderr("\n");
}

void on_death() { save_running_input("crash"); }

// Runs once a second; ends the process when one input runs too long.
void on_alarm(int) {
  if (!g_running || g_timeout_ns <= 0) return;
  if (now_ns() - g_input_started_ns <= g_timeout_ns) return;
  write_stderr("\nvelmora-fuzz: an input ran longer than the time-out\n");
  save_running_input("timeout");
  ::_exit(70);
}

void count_malloc(const volatile void*, std::size_t) {
  if (g_running) ++g_mallocs;
}
void count_free(const volatile void*) {
  if (g_running) ++g_frees;
}

void install_handlers() {
  __sanitizer_install_malloc_and_free_hooks(count_malloc, count_free);
  __sanitizer_set_death_callback(on_death);
  // GCC's UBSan runtime is a library of its own with its own copy of the
  // death callback: register there too, or its findings leave no input.
  using SetDeathCallback = void (*)(void (*)());
  if (void* ubsan = dlopen("libubsan.so.1", RTLD_NOW | RTLD_NOLOAD)) {
    if (auto set = reinterpret_cast<SetDeathCallback>(dlsym(ubsan, "__sanitizer_set_death_callback"))) set(on_death);
  }
  struct sigaction sa {};
  sa.sa_handler = on_alarm;
  sa.sa_flags = SA_RESTART;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGALRM, &sa, nullptr);
  itimerval tv{};
  tv.it_interval.tv_sec = 1;
  tv.it_value.tv_sec = 1;
  setitimer(ITIMER_REAL, &tv, nullptr);
}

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
    "  --artifacts DIR   where crash-* and timeout-* files go (default .)\n"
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

std::optional<Bytes> read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The files named, with the files directly inside named folders, sorted by
// name so that every run sees them in the same order.
std::vector<fs::path> input_files(const std::vector<std::string>& names) {
  std::vector<fs::path> out;
  for (const auto& name : names) {
    std::error_code ec;
    if (fs::is_directory(name, ec)) {
      std::vector<fs::path> inside;
      for (const auto& e : fs::directory_iterator(name, ec))
        if (e.is_regular_file(ec)) inside.push_back(e.path());
      std::sort(inside.begin(), inside.end());
      out.insert(out.end(), inside.begin(), inside.end());
    } else {
      out.emplace_back(name);
    }
  }
  return out;
}

// One token per line in the libFuzzer/AFL form: optional `name=`, then the
// token in double quotes with \\, \" and \xNN escapes; "#" starts a comment.
std::optional<std::vector<Bytes>> read_dictionary(const fs::path& path) {
  std::ifstream in(path);
  if (!in) return std::nullopt;
  std::vector<Bytes> tokens;
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    ++number;
    const auto first = line.find_first_not_of(" \t\r");
    if (first == std::string::npos || line[first] == '#') continue;
    const auto open = line.find('"');
    const auto close = line.rfind('"');
    if (open == std::string::npos || close <= open) {
      std::fprintf(stderr, "velmora-fuzz: %s:%d: expected a quoted token\n", path.c_str(), number);
      return std::nullopt;
    }
    Bytes token;
    for (std::size_t i = open + 1; i < close; ++i) {
      char c = line[i];
      if (c == '\\' && i + 1 < close) {
        const char e = line[++i];
        unsigned v = 0;
        if (e == 'x' && i + 2 < close && std::from_chars(&line[i + 1], &line[i + 3], v, 16).ptr == &line[i + 3]) {
          c = static_cast<char>(v);
          i += 2;
        } else {
          c = e;
        }
      }
      token.push_back(static_cast<std::uint8_t>(c));
    }
    if (!token.empty()) tokens.push_back(std::move(token));
  }
  return tokens;
}

// ---- Random numbers (splitmix64) --------------------------------------------

class Random {
 public:
  explicit Random(std::uint64_t seed) : state_(seed) {}
  std::uint64_t next() {
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // A number in [0, n); 0 when n is 0.
  std::size_t below(std::size_t n) { return n == 0 ? 0 : static_cast<std::size_t>(next() % n); }

 private:
  std::uint64_t state_;
};

// ---- Mutations --------------------------------------------------------------

// Code points that text handling treats specially: white space of every
// kind, a byte-order mark, case pairs that change length or depend on
// context, full-width and dotted letters, combining marks, surrogate halves
// (ill-formed in UTF-8), the last code points.
constexpr std::uint32_t kCodePoints[] = {
    0x0009, 0x000A, 0x000D, 0x0020, 0x0085, 0x00A0, 0x00AD, 0x00DF, 0x0130, 0x0131, 0x017F, 0x0345,
    0x03A3, 0x03C2, 0x0307, 0x1680, 0x1E9E, 0x2000, 0x200B, 0x200C, 0x200D, 0x2028, 0x2029, 0x202F,
    0x205F, 0x2126, 0x212A, 0x2E2E, 0x3000, 0x3002, 0xFB00, 0xFEFF, 0xFF0E, 0xFF21, 0xFFFD, 0xD800,
    0xDFFF, 0x10400, 0x1F600, 0x10FFFF, 0x110000};

// Characters that separate the parts of URLs, JSON and headers.
constexpr std::string_view kSyntax = "/\\:@?#%.[]{}\",:-+=&;' \t\r\n0123456789abcdefxX";

void append_utf8(Bytes& out, std::uint32_t cp) {
  // Encodes surrogates and values above U+10FFFF too: ill-formed input is
  // part of what the drivers must survive.
  if (cp < 0x80) {
    out.push_back(static_cast<std::uint8_t>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<std::uint8_t>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<std::uint8_t>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<std::uint8_t>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<std::uint8_t>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<std::uint8_t>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<std::uint8_t>(0xF0 | ((cp >> 18) & 0x07)));
    out.push_back(static_cast<std::uint8_t>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<std::uint8_t>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<std::uint8_t>(0x80 | (cp & 0x3F)));
  }
}

class Mutator {
 public:
  Mutator(Random& rng, const std::vector<Bytes>& dictionary) : rng_(rng), dict_(dictionary) {}

  // Applies one to five mutations; `other` is another corpus entry for
  // splicing.
  void mutate(Bytes& d, const Bytes& other, std::size_t max_len) {
    const std::size_t count = 1 + rng_.below(5);
    for (std::size_t i = 0; i < count; ++i) once(d, other);
    if (d.size() > max_len) d.resize(max_len);
  }

 private:
  Random& rng_;
  const std::vector<Bytes>& dict_;

  // An insertion point; the end one time in eight (trailing data is where
  // readers go wrong).
  std::size_t pos(const Bytes& d) { return rng_.below(8) == 0 ? d.size() : rng_.below(d.size() + 1); }
  std::size_t index(const Bytes& d) { return rng_.below(d.size()); }   // an existing byte

  void insert(Bytes& d, std::size_t at, std::span<const std::uint8_t> bytes) {
    d.insert(d.begin() + static_cast<std::ptrdiff_t>(at), bytes.begin(), bytes.end());
  }

  void once(Bytes& d, const Bytes& other) {
    const std::size_t kinds = dict_.empty() ? 11 : 13;
    const std::size_t kind = rng_.below(kinds);
    if (d.empty() && kind < 7) {  // nothing to change yet: add something
      d.push_back(static_cast<std::uint8_t>(rng_.next()));
      return;
    }
    switch (kind) {
      case 0:  // flip one bit
        d[index(d)] ^= static_cast<std::uint8_t>(1u << rng_.below(8));
        break;
      case 1:  // any byte
        d[index(d)] = static_cast<std::uint8_t>(rng_.next());
        break;
      case 2: {  // small arithmetic
        const auto delta = static_cast<std::uint8_t>(1 + rng_.below(16));
        std::uint8_t& b = d[index(d)];
        b = rng_.below(2) ? static_cast<std::uint8_t>(b + delta) : static_cast<std::uint8_t>(b - delta);
        break;
      }
      case 3: {  // delete a range
        const std::size_t at = index(d);
        const std::size_t len = 1 + rng_.below(std::min<std::size_t>(d.size() - at, 32));
        d.erase(d.begin() + static_cast<std::ptrdiff_t>(at), d.begin() + static_cast<std::ptrdiff_t>(at + len));
        break;
      }
      case 4: {  // copy a range of the input to another place (inserted)
        const std::size_t from = index(d);
        const std::size_t len = 1 + rng_.below(std::min<std::size_t>(d.size() - from, 64));
        const Bytes chunk(d.begin() + static_cast<std::ptrdiff_t>(from),
                          d.begin() + static_cast<std::ptrdiff_t>(from + len));
        insert(d, pos(d), chunk);
        break;
      }
      case 5: {  // overwrite a range with another range of the input
        const std::size_t from = index(d), to = index(d);
        const std::size_t len = 1 + rng_.below(std::min(d.size() - from, d.size() - to));
        std::memmove(&d[to], &d[from], len);
        break;
      }
      case 6:  // swap two bytes
        std::swap(d[index(d)], d[index(d)]);
        break;
      case 7: {  // insert random bytes, or one byte repeated (long runs test limits)
        const std::size_t at = pos(d);
        if (rng_.below(2)) {
          const Bytes run(1 + rng_.below(rng_.below(8) == 0 ? 300 : 8), static_cast<std::uint8_t>(rng_.next()));
          insert(d, at, run);
        } else {
          Bytes bytes(1 + rng_.below(4));
          for (auto& b : bytes) b = static_cast<std::uint8_t>(rng_.next());
          insert(d, at, bytes);
        }
        break;
      }
      case 8: {  // insert a syntax character
        const auto c = static_cast<std::uint8_t>(kSyntax[rng_.below(kSyntax.size())]);
        d.insert(d.begin() + static_cast<std::ptrdiff_t>(pos(d)), c);
        break;
      }
      case 9: {  // insert a UTF-8 code point, a special one or any
        Bytes encoded;
        const std::uint32_t cp = rng_.below(2) ? kCodePoints[rng_.below(std::size(kCodePoints))]
                                               : static_cast<std::uint32_t>(rng_.below(0x110000));
        append_utf8(encoded, cp);
        insert(d, pos(d), encoded);
        break;
      }
      case 10: {  // splice with another corpus entry
        if (other.empty()) break;
        const std::size_t from = index(other);
        if (rng_.below(2)) {  // insert a piece of it
          const std::size_t len = 1 + rng_.below(std::min<std::size_t>(other.size() - from, 64));
          insert(d, pos(d), std::span(other).subspan(from, len));
        } else {  // our head, its tail
          d.resize(pos(d));
          d.insert(d.end(), other.begin() + static_cast<std::ptrdiff_t>(from), other.end());
        }
        break;
      }
      case 11:  // insert a dictionary token
        insert(d, pos(d), dict_[rng_.below(dict_.size())]);
        break;
      case 12: {  // overwrite with a dictionary token
        const Bytes& token = dict_[rng_.below(dict_.size())];
        const std::size_t at = pos(d);
        if (at + token.size() > d.size()) d.resize(at + token.size());
        std::copy(token.begin(), token.end(), d.begin() + static_cast<std::ptrdiff_t>(at));
        break;
      }
    }
  }
};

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

  // Runs one input; whether it reached new coverage.
  bool run(std::span<const std::uint8_t> input) {
    // An exact-size heap copy, so that a read past the end is a finding.
    std::unique_ptr<std::uint8_t[]> copy(new std::uint8_t[input.size()]);
    if (!input.empty()) std::memcpy(copy.get(), input.data(), input.size());
    g_input = copy.get();
    g_input_size = input.size();
    reset_coverage();
    g_input_started_ns = now_ns();
    g_mallocs = g_frees = 0;
    g_running = 1;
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
    g_running = 0;
    ++execs_;
    return coverage_.merge(coverage_map());
  }

  int run_files(const std::vector<fs::path>& files) {
    g_save_findings = 0;  // reproducing: the file is already on disk
    for (const auto& file : files) {
      auto bytes = read_bytes(file);
      if (!bytes) {
        std::fprintf(stderr, "velmora-fuzz: cannot read %s\n", file.c_str());
        return 2;
      }
      std::fprintf(stderr, "velmora-fuzz: running %s (%zu bytes)\n", file.c_str(), bytes->size());
      run(*bytes);
    }
    std::fprintf(stderr, "velmora-fuzz: %zu input(s) ran without a finding\n", files.size());
    return 0;
  }

  int fuzz(const std::vector<fs::path>& seeds) {
    start_ns_ = now_ns();
    keep(Bytes{});
    std::size_t seed_count = 0;
    for (const auto& file : seeds) {
      auto bytes = read_bytes(file);
      if (!bytes) {
        std::fprintf(stderr, "velmora-fuzz: cannot read %s\n", file.c_str());
        return 2;
      }
      ++seed_count;
      if (run(*bytes)) corpus_.push_back(std::move(*bytes));
    }
    for (const Bytes& entry : corpus_) length_limit_ = std::max(length_limit_, entry.size());
    length_limit_ = std::min(length_limit_, opt_.max_len);
    const std::size_t seed_edges = coverage_.edges();
    std::fprintf(stderr, "%s: %zu seeds, %zu kept, %zu edges\n", name_.c_str(), seed_count, corpus_.size(),
                 seed_edges);

    std::int64_t next_report = start_ns_ + 5'000'000'000;
    while (!budget_spent()) {
      Bytes input = corpus_[rng_.below(corpus_.size())];
      const Bytes& other = corpus_[rng_.below(corpus_.size())];
      mutator_.mutate(input, other, std::max(length_limit_, input.size()));
      if (run(input)) {
        last_new_ = execs_;
        if (opt_.verbose) report("NEW");
        save_to_corpus(input);
        corpus_.push_back(std::move(input));
      }
      grow_length_limit();
      if (const std::int64_t now = now_ns(); now >= next_report) {
        report("pulse");
        next_report = now + 5'000'000'000;
      }
    }
    const double seconds = elapsed();
    std::printf("%s: %llu executions in %.1f s (%.0f/s), edges %zu after the seeds, %zu at the end (+%zu), "
                "corpus %zu, no findings\n",
                name_.c_str(), static_cast<unsigned long long>(execs_), seconds,
                seconds > 0 ? static_cast<double>(execs_) / seconds : 0.0, seed_edges, coverage_.edges(),
                coverage_.edges() - seed_edges, corpus_.size());
    return 0;
  }

 private:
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
  static constexpr std::uint64_t kPatience = 2000;
  std::size_t length_limit_ = 64;  // the longest input mutations make now
  std::uint64_t last_new_ = 0;     // the execution that last found coverage

  // A full leak check costs milliseconds: only after an input that
  // allocated more than it released (most such inputs filled a cache made
  // once), and only so often.
  void check_leaks() {
    if (g_mallocs == g_frees || leak_checks_left_ == 0) return;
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

  void keep(Bytes input) {
    run(input);
    corpus_.push_back(std::move(input));
  }

  double elapsed() const { return static_cast<double>(now_ns() - start_ns_) / 1e9; }

  bool budget_spent() const {
    if (opt_.runs && execs_ >= *opt_.runs) return true;
    if (opt_.seconds && elapsed() >= *opt_.seconds) return true;
    return false;
  }

  void report(const char* what) {
    const double seconds = elapsed();
    std::fprintf(stderr, "%s: #%llu %s edges %zu corpus %zu length limit %zu exec/s %.0f\n", name_.c_str(),
                 static_cast<unsigned long long>(execs_), what, coverage_.edges(), corpus_.size(), length_limit_,
                 seconds > 0 ? static_cast<double>(execs_) / seconds : 0.0);
  }

  void save_to_corpus(const Bytes& input) {
    if (opt_.corpus_out.empty()) return;
    char name[17];
    hex16(fnv1a(input.data(), input.size()), name);
    name[16] = '\0';
    std::ofstream out(fs::path(opt_.corpus_out) / name, std::ios::binary);
    out.write(reinterpret_cast<const char*>(input.data()), static_cast<std::streamsize>(input.size()));
  }
};

int engine_main(int argc, char** argv) {
  const std::string name = fs::path(argv[0]).filename().string();
  auto options = parse_options(argc, argv);
  if (!options || options->help) {
    std::fprintf(options ? stdout : stderr, kUsage, argv[0], argv[0]);
    return options ? 0 : 2;
  }
  std::vector<Bytes> dictionary;
  for (const auto& d : options->dicts) {
    auto tokens = read_dictionary(d);
    if (!tokens) {
      std::fprintf(stderr, "velmora-fuzz: cannot read the dictionary %s\n", d.c_str());
      return 2;
    }
    dictionary.insert(dictionary.end(), tokens->begin(), tokens->end());
  }
  std::string prefix = options->artifacts;
  if (!prefix.empty() && !prefix.ends_with('/')) prefix += '/';
  if (prefix.size() + 1 > sizeof g_artifact_prefix) {
    std::fprintf(stderr, "velmora-fuzz: the artifact folder's name is too long\n");
    return 2;
  }
  std::memcpy(g_artifact_prefix, prefix.c_str(), prefix.size() + 1);
  if (!options->corpus_out.empty()) {
    std::error_code ec;
    fs::create_directories(options->corpus_out, ec);
    if (ec) {
      std::fprintf(stderr, "velmora-fuzz: cannot create %s: %s\n", options->corpus_out.c_str(), ec.message().c_str());
      return 2;
    }
  }
  g_timeout_ns = static_cast<std::int64_t>(options->timeout * 1e9);
  install_handlers();

  const auto files = input_files(options->inputs);
  Engine engine(*options, std::move(dictionary), name);
  if (options->run_only) return engine.run_files(files);
  if (!options->runs && !options->seconds) {
    std::fprintf(stderr, "velmora-fuzz: running until stopped (give --runs or --seconds for a budget)\n");
  }
  return engine.fuzz(files);
}

}  // namespace

}  // namespace velmora::fuzz

int main(int argc, char** argv) { return velmora::fuzz::engine_main(argc, argv); }
