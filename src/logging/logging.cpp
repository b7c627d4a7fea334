#include "logging/logging.h"

#include <atomic>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <optional>

#include <unistr.h>

#include "platform/platform.h"
#include "url/url.h"

namespace velmora::logging {

namespace {

namespace fs = std::filesystem;

// Records below this level are never written.
constexpr Level kMaxLevel = Level::Debug;

void print_panic(const PanicInfo& info) { std::cerr << info.describe() << '\n'; }

// Everything the module keeps for the life of the process, in one place.
struct State {
  std::mutex mutex;
  platform::File file;               // guarded by mutex
  std::atomic<bool> installed{false};  // a file logger is (or was) installed

  std::atomic<PanicHook> hook{&print_panic};
  std::atomic<PanicHook> previous_hook{nullptr};
  std::terminate_handler previous_terminate = nullptr;
  std::atomic<bool> terminating{false};
};

// Never destroyed: worker threads may still log while the process exits.
State& state() {
  static State& s = *new State;
  return s;
}

// ---- Calendar ---------------------------------------------------------------

struct CivilDate {
  std::int64_t year;
  int month;  // 1..12
  int day;    // 1..31
};

// Proleptic Gregorian date of `days` days after 1970-01-01 (days >= 0).
// Counts in 400-year eras that start on March 1, so that the leap day is the
// last day of its year.
CivilDate civil_from_days(std::int64_t days) {
  const std::int64_t z = days + 719'468;  // days since 0000-03-01
  const std::int64_t era = z / 146'097;
  const std::int64_t doe = z - era * 146'097;                                  // [0, 146096]
  const std::int64_t yoe = (doe - doe / 1'460 + doe / 36'524 - doe / 146'096) / 365;  // [0, 399]
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);            // [0, 365]
  const std::int64_t mp = (5 * doy + 2) / 153;                                 // [0, 11], March = 0
  const int day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  const int month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  const std::int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
  return {year, month, day};
}

// Appends `value` (>= 0) in decimal, with leading zeros up to `width` digits.
void append_padded(std::string& out, std::int64_t value, int width) {
  char digits[24];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value > 0);
  for (int i = n; i < width; ++i) out.push_back('0');
  while (n > 0) out.push_back(digits[--n]);
}

// ---- Escapes ------------------------------------------------------------------

constexpr char kHexDigits[] = "0123456789abcdef";

// "\xNN" for one byte.
void append_byte_escape(std::string& out, unsigned char byte) {
  out.append("\\x").push_back(kHexDigits[byte >> 4]);
  out.push_back(kHexDigits[byte & 0xF]);
}

// "\u{N...}" for one code point, hex without leading zeros.
void append_code_point_escape(std::string& out, char32_t code_point) {
  char digits[8];
  int n = 0;
  do {
    digits[n++] = kHexDigits[code_point & 0xF];
    code_point >>= 4;
  } while (code_point != 0);
  out.append("\\u{");
  while (n > 0) out.push_back(digits[--n]);
  out.push_back('}');
}

// Appends one ASCII byte, escaped when it is a control character.
void append_ascii(std::string& out, unsigned char c) {
  switch (c) {
    case '\n': out.append("\\n"); return;
    case '\r': out.append("\\r"); return;
    case '\t': out.append("\\t"); return;
    default: break;
  }
  if (c < 0x20 || c == 0x7F) append_byte_escape(out, c);
  else out.push_back(static_cast<char>(c));
}

// Characters beyond ASCII that end a line in some viewers or are controls.
bool breaks_or_hides_text(char32_t code_point) {
  return (code_point >= 0x80 && code_point <= 0x9F) || code_point == 0x2028 || code_point == 0x2029;
}

// ---- Panics -----------------------------------------------------------------

void log_panic(const PanicInfo& info) {
  log(Level::Error, target::kLogging, "panic: " + info.describe());
  if (PanicHook previous = state().previous_hook.load()) previous(info);
}

// The text of the exception that is ending the process, or none when it is
// an InternalError: panic() reported that one before throwing it.
std::optional<std::string> terminate_reason() {
  std::exception_ptr current = std::current_exception();
  if (!current) return "terminate called without an active exception";
  try {
    std::rethrow_exception(current);
  } catch (const InternalError&) {
    return std::nullopt;
  } catch (const std::exception& e) {
    return std::string(e.what());
  } catch (...) {
    return "unknown exception";
  }
}

[[noreturn]] void on_terminate() {
  State& s = state();
  // A second terminate while reporting the first one ends at once.
  if (s.terminating.exchange(true)) std::abort();
  if (auto reason = terminate_reason()) report_panic(PanicInfo{std::source_location::current(), std::move(*reason)});
  if (s.previous_terminate) s.previous_terminate();
  std::abort();
}

}  // namespace

// ---- Records ----------------------------------------------------------------

std::string_view level_name(Level level) {
  switch (level) {
    case Level::Error: return "ERROR";
    case Level::Warn: return "WARN";
    case Level::Info: return "INFO";
    case Level::Debug: return "DEBUG";
    case Level::Trace: return "TRACE";
  }
  return "TRACE";
}

bool enabled(Level level, std::string_view target) {
  return level <= Level::Info || target.starts_with("velmora");
}

std::string format_timestamp(std::chrono::sys_seconds when) {
  std::int64_t seconds = when.time_since_epoch().count();
  if (seconds < 0) seconds = 0;
  const std::int64_t seconds_of_day = seconds % 86'400;
  const CivilDate date = civil_from_days(seconds / 86'400);

  std::string out;
  out.reserve(20);
  append_padded(out, date.year, 4);
  out.push_back('-');
  append_padded(out, date.month, 2);
  out.push_back('-');
  append_padded(out, date.day, 2);
  out.push_back(' ');
  append_padded(out, seconds_of_day / 3'600, 2);
  out.push_back(':');
  append_padded(out, seconds_of_day / 60 % 60, 2);
  out.push_back(':');
  append_padded(out, seconds_of_day % 60, 2);
  out.push_back('Z');
  return out;
}

std::string format_timestamp(std::chrono::system_clock::time_point when) {
  return format_timestamp(std::chrono::floor<std::chrono::seconds>(when));
}

std::string escape_message(std::string_view message) {
  std::string out;
  out.reserve(message.size());
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(message.data());
  std::size_t i = 0;
  while (i < message.size()) {
    if (bytes[i] < 0x80) {
      append_ascii(out, bytes[i++]);
      continue;
    }
    ucs4_t code_point = 0;
    const int length = u8_mbtoucr(&code_point, bytes + i, message.size() - i);
    if (length <= 0) {  // invalid or cut short: escape this byte, go on with the next
      append_byte_escape(out, bytes[i++]);
      continue;
    }
    if (breaks_or_hides_text(code_point)) append_code_point_escape(out, code_point);
    else out.append(message.substr(i, static_cast<std::size_t>(length)));
    i += static_cast<std::size_t>(length);
  }
  return out;
}

std::string format_line(std::chrono::system_clock::time_point when, Level level, std::string_view message) {
  const std::string stamp = format_timestamp(when);
  const std::string_view name = level_name(level);
  std::string line;
  line.reserve(stamp.size() + name.size() + message.size() + 5);
  line.append(stamp).append(" [").append(name).append("] ").append(escape_message(url::hide_credentials(message))).push_back('\n');
  return line;
}

// ---- The file logger ----------------------------------------------------------

fs::path rotated_path(const fs::path& path) { return fs::path(path).replace_extension("log.1"); }

bool rotate_if_larger(const fs::path& path, std::uint64_t limit) {
  auto meta = platform::metadata(path);
  if (!meta || !meta->is_file || meta->size <= limit) return false;
  return !platform::move_replace(path, rotated_path(path));
}

namespace {

void log_retry(const platform::RetryNotice& notice) {
  const char* action = notice.action == platform::RetryAction::Move ? "move" : "delete";
  warn(target::kPlatform, std::string("retrying ") + action + " of " + platform::full_path_text(notice.path) + ": " +
                              platform::describe_error(notice.error) + " (attempt " + std::to_string(notice.attempt) +
                              ")");
}

}  // namespace

namespace {

bool install_logger(platform::SysResult<platform::File> file) {
  if (!file) return false;
  platform::set_retry_observer(&log_retry);
  State& s = state();
  platform::File previous;
  {
    std::lock_guard lock(s.mutex);
    previous = std::exchange(s.file, std::move(*file));
    s.installed.store(true);
  }
  return true;  // `previous` closes here, outside the lock
}

}  // namespace

bool install_file_logger(const fs::path& path) {
  return install_logger(platform::File::open(path, platform::File::Mode::Append));
}

bool install_stderr_logger() { return install_logger(platform::File::standard_error()); }

void log(Level level, std::string_view target, std::string_view message) {
  if (level > kMaxLevel || !enabled(level, target)) return;
  State& s = state();
  if (!s.installed.load()) return;
  const std::string line = format_line(std::chrono::system_clock::now(), level, message);
  std::lock_guard lock(s.mutex);
  (void)s.file.write_all(line);  // a failed line is lost; the next one tries again
}

void error(std::string_view target, std::string_view message) { log(Level::Error, target, message); }
void warn(std::string_view target, std::string_view message) { log(Level::Warn, target, message); }
void info(std::string_view target, std::string_view message) { log(Level::Info, target, message); }
void debug(std::string_view target, std::string_view message) { log(Level::Debug, target, message); }

void flush() { std::lock_guard lock(state().mutex); }

// ---- Internal programming errors ------------------------------------------------

std::string PanicInfo::describe() const {
  std::string text = "panicked at ";
  text.append(location.file_name()).push_back(':');
  text.append(std::to_string(location.line())).push_back(':');
  text.append(std::to_string(location.column()));
  if (!message.empty()) text.append(":\n").append(message);
  return text;
}

void install_panic_hook() {
  State& s = state();
  if (s.hook.load() == &log_panic) return;
  s.previous_hook.store(s.hook.exchange(&log_panic));
  s.previous_terminate = std::set_terminate(&on_terminate);
}

void report_panic(const PanicInfo& info) { state().hook.load()(info); }

void panic(std::string message, std::source_location where) {
  PanicInfo info{where, std::move(message)};
  report_panic(info);
  throw InternalError(info.describe());
}

}  // namespace velmora::logging
