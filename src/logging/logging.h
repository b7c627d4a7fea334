// The launcher's log: "launcher.log" lines of the form
// "{timestamp} [{level}] {message}" in UTC, and the record of internal
// programming errors ("panics").
//
// One record is one line. Messages carry text from outside (a server's
// error message, a file name), so the message is escaped as it is written:
// a line feed, a carriage return or any other control character inside it
// can neither end the line nor hide part of it, and no text can make a line
// that looks like a record of its own. See escape_message for the escapes.
// No address is written with its user name or password: format_line takes
// them out of every message.
//
// One process-wide logger, installed once at start-up before any other
// thread exists; until then (or when the file could not be opened) records
// are dropped. log() may be called from any thread: the line is formatted
// first, then written with one unbuffered write under one lock, so lines of
// different threads never mix.
#pragma once

#include <chrono>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <source_location>
#include <string>
#include <string_view>
#include <utility>

namespace velmora::logging {

enum class Level { Error, Warn, Info, Debug, Trace };

// Target names used by the launcher's modules.
namespace target {
inline constexpr std::string_view kMain = "VelmoraLauncher";
inline constexpr std::string_view kUi = "VelmoraLauncher::ui";
inline constexpr std::string_view kWorker = "VelmoraLauncher::ui::worker";
inline constexpr std::string_view kDialogs = "VelmoraLauncher::ui::dialogs";
inline constexpr std::string_view kConfig = "velmora_launcher::config";
inline constexpr std::string_view kLogging = "velmora_launcher::logging";
inline constexpr std::string_view kHashing = "velmora_launcher::hashing";
inline constexpr std::string_view kDownload = "velmora_launcher::download";
inline constexpr std::string_view kOverlay = "velmora_launcher::overlay";
inline constexpr std::string_view kFullInstall = "velmora_launcher::fullinstall";
inline constexpr std::string_view kSelfUpdate = "velmora_launcher::selfupdate";
inline constexpr std::string_view kGame = "velmora_launcher::game";
inline constexpr std::string_view kPlatform = "velmora_launcher::platform";
}  // namespace target

// "ERROR", "WARN", "INFO", "DEBUG", "TRACE".
std::string_view level_name(Level level);

// Info and more severe from every target; Debug and Trace only from targets
// that begin with "velmora" (case-sensitive).
bool enabled(Level level, std::string_view target);

// "2026-03-01 09:05:07Z": UTC, truncated to whole seconds; times before 1970
// count as 1970-01-01 00:00:00Z. The date is proleptic Gregorian; the year has
// at least four digits (more after 9999).
std::string format_timestamp(std::chrono::system_clock::time_point when);
// The same for a whole-second time, whose range reaches far beyond the
// system clock's.
std::string format_timestamp(std::chrono::sys_seconds when);
// A message as a line shows it: printable text unchanged, and
//   LF, CR, TAB                    as \n, \r, \t
//   other C0 controls and DEL       as \xNN (two lower-case hex digits: \x00, \x1b, \x7f)
//   C1 controls (U+0080..U+009F)   as \u{NN} (\u{85} for NEL)
//   U+2028, U+2029 (line and paragraph separators) as \u{2028}, \u{2029}
//   a byte that is not part of valid UTF-8 as \xNN (always \x80 or above,
//   so never confused with a character)
// A backslash itself stays as it is (Windows paths stay readable), so the
// escapes are for reading the log, not for restoring the exact message.
// The text shown in the window is never escaped: only the log line is.
std::string escape_message(std::string_view message);

// The whole line, ending in "\n": the message with the user names and
// passwords taken out of the addresses it quotes (url::hide_credentials),
// then escaped (escape_message).
std::string format_line(std::chrono::system_clock::time_point when, Level level, std::string_view message);

// Start-up rotation: a log larger than this many bytes is moved aside.
inline constexpr std::uint64_t kRotateThreshold = 1'048'576;

// `path` with its extension replaced by "log.1" ("launcher.log" ->
// "launcher.log.1").
std::filesystem::path rotated_path(const std::filesystem::path& path);

// When `path` is a file strictly larger than `limit` bytes, moves it to
// rotated_path(path), replacing an older one. True when it was moved; a
// failed move is not an error (logging then continues in the large file).
bool rotate_if_larger(const std::filesystem::path& path, std::uint64_t limit = kRotateThreshold);

// Opens `path` for appending (created when missing) and makes it the
// process-wide log; the file stays open until the process ends, so renaming
// or deleting it does not stop logging. False when the file cannot be opened;
// then nothing changes (at start-up: nothing is logged).
// The launcher calls this once, before any other thread exists. A further
// call closes the previous file and logs into the new one from then on
// (tests give each case its own file this way).
// The logger is also the platform layer's retry observer: from the first
// install on, each retry of a move or delete that another program blocked
// (platform::set_retry_observer) is written at Warn under
// velmora_launcher::platform as "retrying move of {path}: {error} (attempt N)"
// or "retrying delete of {path}: {error} (attempt N)", with the full path and
// the system's description of the error; N is 2 for the first retry.
bool install_file_logger(const std::filesystem::path& path);
// The same with the process's standard error in place of the file, for a
// process whose log file cannot be opened (a data folder that cannot be
// written): the records still reach whoever watches the program, the
// command-line tool's user above all. False when the process has no
// standard error (a Windows program without a console); then nothing
// changes.
bool install_stderr_logger();

// Writes a record when a logger is installed and enabled() allows it. The
// maximum level is Debug: Trace records are never written.
void log(Level level, std::string_view target, std::string_view message);
void error(std::string_view target, std::string_view message);
void warn(std::string_view target, std::string_view message);
void info(std::string_view target, std::string_view message);
void debug(std::string_view target, std::string_view message);

// Waits for a write in progress; writes are never buffered.
void flush();

// ---- Internal programming errors ------------------------------------------

// What a panic reports: where it happened and what was wrong.
struct PanicInfo {
  std::source_location location;
  std::string message;  // may be empty
  // "panicked at {file}:{line}:{column}" plus ":\n{message}" when there is one.
  std::string describe() const;
};

using PanicHook = void (*)(const PanicInfo&);

// Installs the hook that writes "panic: {info}" (Error, velmora_launcher::logging)
// and then calls the hook that was installed before it (by default: print to
// standard error). Also routes exceptions that escape the main thread here:
// whatever reaches std::terminate (an exception leaving a thread, or a
// direct call) is reported as a panic with the exception's what() as the
// message, unless it is an InternalError that panic() already reported; then
// the previous terminate handler ends the process. Installing twice has no
// further effect. Call on the main thread at start-up.
void install_panic_hook();

// Reports an internal programming error through the installed hook and then
// throws InternalError, which the worker boundary catches; uncaught on the
// main thread it ends the process.
[[noreturn]] void panic(std::string message, std::source_location where = std::source_location::current());

// Reports through the hook without throwing (for boundaries that caught an
// exception escaping a thread).
void report_panic(const PanicInfo& info);

struct InternalError : std::exception {
  std::string text;
  explicit InternalError(std::string t) : text(std::move(t)) {}
  const char* what() const noexcept override { return text.c_str(); }
};

}  // namespace velmora::logging

// A failed internal assertion is a panic.
#define VELMORA_ASSERT(cond)                                                      \
  do {                                                                            \
    if (!(cond)) ::velmora::logging::panic("assertion failed: " #cond);           \
  } while (0)
