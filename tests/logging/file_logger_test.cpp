// The process-wide file logger: what reaches the file, byte for byte, from
// one and from several threads.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "logging/log_file.h"
#include "logging/logging.h"

namespace velmora::logging {
namespace {

using logtest::LogFileTest;

TEST_F(LogFileTest, WritesEnabledRecordsExactly) {
  log(Level::Info, "hyper::client", "connected");
  debug(target::kUi, "hidden: interface debug");
  debug(target::kDownload, "chunk 3 of 7");
  log(Level::Trace, target::kDownload, "hidden: trace");
  warn(target::kConfig, "config C:\\x\\config.json is broken (eof); using defaults");
  error(target::kLogging, "panic: panicked at a.cpp:1:2:\nfirst line\n  second line");
  info(target::kUi, "launcher closed");
  flush();

  EXPECT_EQ(masked(),
            "<T> [INFO] connected\n"
            "<T> [DEBUG] chunk 3 of 7\n"
            "<T> [WARN] config C:\\x\\config.json is broken (eof); using defaults\n"
            "<T> [ERROR] panic: panicked at a.cpp:1:2:\\nfirst line\\n  second line\n"
            "<T> [INFO] launcher closed\n");
}

TEST_F(LogFileTest, AppendsToAnExistingLog) {
  info(target::kUi, "one");
  ASSERT_TRUE(install_file_logger(log_path()));  // as at the next start
  info(target::kUi, "two");
  EXPECT_EQ(masked(), "<T> [INFO] one\n<T> [INFO] two\n");
}

TEST_F(LogFileTest, FailedInstallKeepsTheCurrentLog) {
  EXPECT_FALSE(install_file_logger(dir_.path() / "missing" / "launcher.log"));
  info(target::kUi, "still here");
  EXPECT_EQ(masked(), "<T> [INFO] still here\n");
}

TEST_F(LogFileTest, RenamedLogKeepsReceivingRecords) {
  info(target::kUi, "before");
  const auto moved = dir_.path() / "moved.log";
  std::filesystem::rename(log_path(), moved);
  info(target::kUi, "after rename");
  EXPECT_EQ(masked(moved), "<T> [INFO] before\n<T> [INFO] after rename\n");
  EXPECT_FALSE(std::filesystem::exists(log_path()));

  // A second name for the same file shows what reaches it once the name
  // the log had is deleted: the open handle keeps the file, and no new file
  // appears under either name.
  const auto witness = dir_.path() / "witness.log";
  std::filesystem::create_hard_link(moved, witness);
  std::filesystem::remove(moved);
  info(target::kUi, "after delete");
  EXPECT_EQ(masked(witness), "<T> [INFO] before\n<T> [INFO] after rename\n<T> [INFO] after delete\n");
  EXPECT_FALSE(std::filesystem::exists(log_path()));
#ifndef _WIN32
  // Windows may keep a deleted name in place, pending, until the last open
  // handle closes.
  EXPECT_FALSE(std::filesystem::exists(moved));
#endif
}

// Text from a server reaches the log inside messages: a line feed in it
// must not start a record of its own.
TEST_F(LogFileTest, ServerTextCannotForgeARecord) {
  const std::string from_server = "Ошибка\n2026-01-01T00:00:00Z [ERROR] fake\r\n2026-01-01 00:00:00Z [INFO] fake too";
  warn(target::kWorker, "manifest unavailable: " + from_server);
  info(target::kUi, "launcher closed");
  EXPECT_EQ(masked(),
            "<T> [WARN] manifest unavailable: Ошибка\\n2026-01-01T00:00:00Z [ERROR] fake\\r\\n"
            "2026-01-01 00:00:00Z [INFO] fake too\n"
            "<T> [INFO] launcher closed\n");
}

TEST_F(LogFileTest, ConcurrentThreadsNeverMixLines) {
  constexpr int kLines = 2000;
  const std::string threads = "AB";
  auto writer = [](char name) {
    const std::string tail(300, name);
    for (int i = 0; i < kLines; ++i) debug(target::kDownload, std::string("thread ") + name + " line " + std::to_string(i) + " " + tail);
  };
  std::vector<std::thread> running;
  for (char name : threads) running.emplace_back(writer, name);
  for (auto& t : running) t.join();

  static const std::regex line_re(R"(<T> \[DEBUG\] thread ([AB]) line (\d+) ([AB]+))");
  std::istringstream lines(masked());
  std::string line;
  int next[2] = {0, 0};
  int count = 0;
  while (std::getline(lines, line)) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(line, m, line_re)) << "line " << count << ": " << line.substr(0, 80);
    const int who = m[1].str() == "A" ? 0 : 1;
    ASSERT_EQ(m[3].str(), std::string(300, threads[who])) << "line " << count;
    ASSERT_EQ(std::stoi(m[2].str()), next[who]) << "thread " << threads[who];
    ++next[who];
    ++count;
  }
  EXPECT_EQ(next[0], kLines);
  EXPECT_EQ(next[1], kLines);
}

}  // namespace
}  // namespace velmora::logging
