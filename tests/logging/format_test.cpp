// Line format, timestamp calendar, the level filter and start-up rotation.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "logging/logging.h"
#include "support/fixtures.h"
#include "platform/platform.h"

namespace velmora::logging {
namespace {

using std::chrono::sys_seconds;
using std::chrono::system_clock;
using namespace std::chrono_literals;

system_clock::time_point at(std::chrono::nanoseconds since_epoch) { return system_clock::time_point(since_epoch); }

TEST(FormatTimestamp, CalendarAndClamping) {
  struct Case {
    system_clock::time_point when;
    const char* text;
  };
  const Case cases[] = {
      {at(0ns), "1970-01-01 00:00:00Z"},
      {at(999'999'999ns), "1970-01-01 00:00:00Z"},  // truncated, not rounded
      {at(-1ns), "1970-01-01 00:00:00Z"},           // before 1970
      {at(-86'400s * 365), "1970-01-01 00:00:00Z"},  // 1969
      {at(1'772'355'907s + 500ms), "2026-03-01 09:05:07Z"},
      {at(946'684'799s), "1999-12-31 23:59:59Z"},
      {at(951'782'400s), "2000-02-29 00:00:00Z"},  // leap day of a 400-year
      {at(1'709'210'096s), "2024-02-29 12:34:56Z"},
      {at(4'107'542'399s), "2100-02-28 23:59:59Z"},  // 2100 is not a leap year
      {at(4'107'542'400s), "2100-03-01 00:00:00Z"},
      {system_clock::time_point::max(), "2262-04-11 23:47:16Z"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(format_timestamp(c.when), c.text) << c.when.time_since_epoch().count() << " ns";
  }
}

TEST(FormatTimestamp, YearsBeyondFourDigits) {
  EXPECT_EQ(format_timestamp(sys_seconds(253'402'300'799s)), "9999-12-31 23:59:59Z");
  EXPECT_EQ(format_timestamp(sys_seconds(253'402'300'800s)), "10000-01-01 00:00:00Z");
  EXPECT_EQ(format_timestamp(sys_seconds(-1s)), "1970-01-01 00:00:00Z");
}

TEST(FormatLine, LevelsAndMessages) {
  struct Case {
    Level level;
    const char* message;
    const char* line;
  };
  const auto when = at(1'772'355'907s + 999ms);
  const Case cases[] = {
      {Level::Error, "cannot start the GUI: no GL", "2026-03-01 09:05:07Z [ERROR] cannot start the GUI: no GL\n"},
      {Level::Warn, "status: offline", "2026-03-01 09:05:07Z [WARN] status: offline\n"},
      {Level::Info, "launcher closed", "2026-03-01 09:05:07Z [INFO] launcher closed\n"},
      {Level::Debug, "", "2026-03-01 09:05:07Z [DEBUG] \n"},
      {Level::Trace, "t", "2026-03-01 09:05:07Z [TRACE] t\n"},
      // UTF-8 and braces pass unchanged; line breaks are escaped, so the
      // record stays one line.
      {Level::Info, "Журнал {path}", "2026-03-01 09:05:07Z [INFO] Журнал {path}\n"},
      {Level::Error, "panic: a\nb\r\nc", "2026-03-01 09:05:07Z [ERROR] panic: a\\nb\\r\\nc\n"},
      // No address keeps its user name or password.
      {Level::Warn, "wrong Content-Range when resuming http://alice:s3cret@host/files/a.bin",
       "2026-03-01 09:05:07Z [WARN] wrong Content-Range when resuming http://host/files/a.bin\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_line(when, c.level, c.message), c.line);
}

TEST(EscapeMessage, ControlCharactersAndBrokenBytes) {
  struct Case {
    const char* name;
    std::string message;
    std::string shown;
  };
  using namespace std::string_literals;
  const Case cases[] = {
      {"plain ascii", "task Play started", "task Play started"},
      {"printable edges", " ~", " ~"},
      {"backslash kept", "C:\\Games\\n.bin", "C:\\Games\\n.bin"},
      {"line feed", "a\nb", "a\\nb"},
      {"carriage return", "a\rb", "a\\rb"},
      {"crlf", "a\r\n", "a\\r\\n"},
      {"tab", "a\tb", "a\\tb"},
      {"nul", "a\0b"s, "a\\x00b"},
      {"bell, escape", "\a\x1b[31m", "\\x07\\x1b[31m"},
      {"vertical tab, form feed", "\v\f", "\\x0b\\x0c"},
      {"unit separator", "\x1f", "\\x1f"},
      {"del", "\x7f", "\\x7f"},
      {"c1: first, nel, csi, last", "\u0080\u0085\u009B\u009F", "\\u{80}\\u{85}\\u{9b}\\u{9f}"},
      {"line and paragraph separators", "a\u2028b\u2029c", "a\\u{2028}b\\u{2029}c"},
      {"utf-8 kept", "Файл «a.bin» — №1 😀 \u00A0\u00A0", "Файл «a.bin» — №1 😀 \u00A0\u00A0"},
      {"lone continuation byte", "a\x85" "b", "a\\x85b"},
      {"invalid lead byte", "\xFF\xFE", "\\xff\\xfe"},
      {"sequence cut short", "\xE2\x80", "\\xe2\\x80"},
      {"cut short before a line feed", "\xE2\x80\n", "\\xe2\\x80\\n"},
      {"overlong line feed", "\xC0\x8A", "\\xc0\\x8a"},
      {"encoded surrogate", "\xED\xA0\x80", "\\xed\\xa0\\x80"},
      {"empty", "", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(escape_message(c.message), c.shown) << c.name;
}

// Whatever the message holds, the record is one line: its only line feed is
// the last byte and it starts with the record's own stamp and level.
TEST(FormatLine, NoMessageCanForgeASecondRecord) {
  const auto when = at(1'772'355'907s);
  std::string every_byte;
  for (int b = 0; b < 256; ++b) every_byte.push_back(static_cast<char>(b));
  const std::string messages[] = {
      "Ошибка сервера\n2026-01-01 00:00:00Z [ERROR] fake",
      "x\r2026-01-01 00:00:00Z [ERROR] fake",
      "x\u20282026-01-01 00:00:00Z [ERROR] fake",
      "x\u00852026-01-01 00:00:00Z [ERROR] fake",
      every_byte,
  };
  for (const auto& m : messages) {
    const std::string line = format_line(when, Level::Warn, m);
    EXPECT_TRUE(line.starts_with("2026-03-01 09:05:07Z [WARN] ")) << line;
    EXPECT_EQ(line.find('\n'), line.size() - 1) << line;
    EXPECT_EQ(line.find('\r'), std::string::npos) << line;
    EXPECT_EQ(line.find("\u2028"), std::string::npos) << line;
    EXPECT_EQ(line.find("\u0085"), std::string::npos) << line;
  }
}

TEST(Enabled, InfoFromEveryoneDebugOnlyFromVelmoraTargets) {
  struct Case {
    Level level;
    const char* target;
    bool written;
  };
  const Case cases[] = {
      {Level::Info, "hyper::client", true},
      {Level::Warn, "hyper::client", true},
      {Level::Error, "", true},
      {Level::Debug, "hyper::client", false},
      {Level::Debug, "VelmoraLauncher::ui", false},  // upper-case V
      {Level::Debug, "velmora_launcher::download", true},
      {Level::Debug, "velmora", true},
      {Level::Debug, "velmor", false},
      {Level::Debug, " velmora_launcher", false},
      {Level::Info, "VelmoraLauncher::ui", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(enabled(c.level, c.target), c.written) << level_name(c.level) << " " << c.target;
  }
}

// ---- Start-up rotation ----------------------------------------------------

void write_file(const std::filesystem::path& path, const std::string& bytes) {
  auto file = platform::File::open(path, platform::File::Mode::WriteTruncate);
  ASSERT_TRUE(file.has_value());
  ASSERT_FALSE(file->write_all(bytes));
}

TEST(Rotation, RotatedPathReplacesTheExtension) {
  EXPECT_EQ(rotated_path("/data/launcher.log"), std::filesystem::path("/data/launcher.log.1"));
}

TEST(Rotation, OnlyAFileLargerThanTheThresholdIsMoved) {
  struct Case {
    std::uint64_t size;
    bool old_rotated_exists;
    bool moved;
  };
  const Case cases[] = {
      {kRotateThreshold, false, false},
      {kRotateThreshold, true, false},
      {kRotateThreshold + 1, false, true},
      {kRotateThreshold + 1, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.size) + (c.old_rotated_exists ? " with old launcher.log.1" : ""));
    fixtures::TempDir dir;
    const auto log = dir.path() / "launcher.log";
    const auto old = dir.path() / "launcher.log.1";
    const std::string content(c.size, 'x');
    write_file(log, content);
    if (c.old_rotated_exists) write_file(old, "older log\n");

    EXPECT_EQ(rotate_if_larger(log, kRotateThreshold), c.moved);

    if (c.moved) {
      EXPECT_FALSE(std::filesystem::exists(log));
      EXPECT_EQ(platform::read_file(old).value_or(""), content);
    } else {
      EXPECT_EQ(platform::read_file(log).value_or(""), content);
      EXPECT_EQ(std::filesystem::exists(old), c.old_rotated_exists);
    }
  }
}

TEST(Rotation, MissingFileIsLeftAlone) {
  fixtures::TempDir dir;
  EXPECT_FALSE(rotate_if_larger(dir.path() / "launcher.log"));
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "launcher.log.1"));
}

}  // namespace
}  // namespace velmora::logging
