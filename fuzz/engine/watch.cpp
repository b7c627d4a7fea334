/*
 * Keeps track of the input being run, so that a dying process can still write it to disk.
 * start_watching stores the settings before it installs the hooks and the timer that read them.
 * After that, input_started and input_finished bracket each run, and g_running tells the handlers
 * whether there is an input to act on. A sanitizer death and a time-out both end in
 * save_running_input, which works from globals and a stack buffer.
 */
#include "watch.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sanitizer/common_interface_defs.h>
#include <signal.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <cstring>

extern "C" const char* __asan_default_options() {
  // An abort (a broken property, std::terminate) is reported with its stack
  // like any other finding; a huge allocation or a runaway memory use is a
  // finding, not a dead machine.
  return "handle_abort=1:max_allocation_size_mb=1024:hard_rss_limit_mb=2048";
}

// UBSan by default reports and carries on; halting makes a finding end the process, which is what
// triggers saving the input.
extern "C" const char* __ubsan_default_options() { return "print_stacktrace=1:halt_on_error=1"; }

// In the sanitizer runtime, without a header in GCC's installation.
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*, std::size_t),
                                                         void (*free_hook)(const volatile void*));

namespace velmora::fuzz {

namespace {

volatile const std::uint8_t* g_input = nullptr;
volatile std::size_t g_input_size = 0;
volatile sig_atomic_t g_running = 0;
volatile sig_atomic_t g_save_findings = 1;
volatile std::int64_t g_input_started_ns = 0;
std::int64_t g_timeout_ns = 0;
std::size_t g_mallocs = 0;
std::size_t g_frees = 0;
char g_folder[2048] = "./";  // ends in "/"

// Uses write directly, since stdio is not safe in a signal handler. The loop continues after a
// partial write.
void write_stderr(const char* text) {
  std::size_t left = std::strlen(text);
  while (left > 0) {
    const ssize_t n = ::write(STDERR_FILENO, text, left);
    if (n <= 0) return;
    text += n;
    left -= static_cast<std::size_t>(n);
  }
}

void on_death() { save_running_input("crash"); }

// The alarm ticks once a second, so a 10-second limit is noticed up to about a second late. _exit
// is used because exit would run atexit handlers and destructors inside a signal handler.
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

}  // namespace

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

// Fills from the right and pads with zeros: 0x1f becomes fourteen zeros followed by "1f".
void hex16(std::uint64_t v, char* out) {
  static constexpr char kHex[] = "0123456789abcdef";
  for (int i = 15; i >= 0; --i, v >>= 4) out[i] = kHex[v & 15];
}

bool start_watching(const WatchSettings& settings) {
  std::string_view folder = settings.findings_folder.empty() ? "." : settings.findings_folder;
  const bool slash = folder.ends_with('/');
  // The 2 leaves room for the added slash and the terminator, so 2046 bytes is the longest name
  // accepted.
  if (folder.size() + 2 > sizeof g_folder) return false;
  std::memcpy(g_folder, folder.data(), folder.size());
  std::strcpy(g_folder + folder.size(), slash ? "" : "/");
  g_save_findings = settings.save_findings;
  g_timeout_ns = static_cast<std::int64_t>(settings.timeout_seconds * 1e9);

  __sanitizer_install_malloc_and_free_hooks(count_malloc, count_free);
  __sanitizer_set_death_callback(on_death);
  // GCC's UBSan runtime is a library of its own with its own copy of the
  // death callback: register there too, or its findings leave no input.
  using SetDeathCallback = void (*)(void (*)());
  // RTLD_NOLOAD yields a handle only if the library is already in the process; otherwise this step
  // is skipped.
  if (void* ubsan = dlopen("libubsan.so.1", RTLD_NOW | RTLD_NOLOAD)) {
    if (auto set = reinterpret_cast<SetDeathCallback>(dlsym(ubsan, "__sanitizer_set_death_callback"))) set(on_death);
  }
  struct sigaction sa {};
  sa.sa_handler = on_alarm;
  // Without SA_RESTART, the tick could make restartable system calls in the driver fail with
  // EINTR.
  sa.sa_flags = SA_RESTART;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGALRM, &sa, nullptr);
  itimerval tv{};
  // The interval makes the timer repeat; it_value alone would fire once.
  tv.it_interval.tv_sec = 1;
  tv.it_value.tv_sec = 1;
  setitimer(ITIMER_REAL, &tv, nullptr);
  return true;
}

// Only the pointer is kept, so `data` must stay valid until input_finished. g_running is set last,
// so a tick in between never measures against the previous input's start.
void input_started(const std::uint8_t* data, std::size_t size) {
  g_input = data;
  g_input_size = size;
  g_input_started_ns = now_ns();
  g_mallocs = g_frees = 0;
  g_running = 1;
}

void input_finished() { g_running = 0; }

// The counters keep their values after input_finished, until the next input_started clears them.
bool input_allocations_balanced() { return g_mallocs == g_frees; }

void save_running_input(const char* kind) {
  if (!g_running || !g_save_findings) return;
  const auto* data = const_cast<const std::uint8_t*>(g_input);
  const std::size_t size = g_input_size;
  char path[sizeof g_folder + 64];
  std::size_t n = 0;
  for (const char* p = g_folder; *p != '\0'; ++p) path[n++] = *p;
  // The 18 reserved bytes hold the dash, 16 hash digits and the terminator.
  for (const char* p = kind; *p != '\0' && n < sizeof path - 18; ++p) path[n++] = *p;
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
  // write may accept only part of the data, so the rest is offered again from where it stopped.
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

}  // namespace velmora::fuzz
