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
      // Passed through unchanged: line breaks, CR, UTF-8, braces.
      {Level::Error, "panic: a\nb\r\nc", "2026-03-01 09:05:07Z [ERROR] panic: a\nb\r\nc\n"},
      {Level::Info, "Журнал {path}", "2026-03-01 09:05:07Z [INFO] Журнал {path}\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_line(when, c.level, c.message), c.line);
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
