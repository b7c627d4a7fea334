// A per-test log file installed as the process-wide logger, and a reader that
// masks the timestamps written while the test ran.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <string>

#include "logging/logging.h"
#include "support/fixtures.h"
#include "platform/platform.h"

namespace velmora::logtest {

class LogFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    started_ = logging::format_timestamp(std::chrono::system_clock::now());
    ASSERT_TRUE(logging::install_file_logger(log_path()));
  }

  std::filesystem::path log_path() const { return dir_.path() / "launcher.log"; }

  // The file's bytes with every timestamp that opens a line and falls inside
  // the test's run replaced by "<T>". A line that starts with anything else
  // stays as it is and makes the comparison fail.
  std::string masked(const std::filesystem::path& path) const {
    const std::string text = platform::read_file(path).value_or("<unreadable>");
    const std::string finished = logging::format_timestamp(std::chrono::system_clock::now());
    static const std::regex stamp(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\dZ)");
    std::string out;
    std::size_t pos = 0;
    while (pos < text.size()) {
      std::size_t end = text.find('\n', pos);
      end = end == std::string::npos ? text.size() : end + 1;
      const std::string line = text.substr(pos, end - pos);
      const std::string head = line.substr(0, 20);
      if (std::regex_match(head, stamp) && head >= started_ && head <= finished) {
        out += "<T>" + line.substr(20);
      } else {
        out += line;
      }
      pos = end;
    }
    return out;
  }
  std::string masked() const { return masked(log_path()); }

  fixtures::TempDir dir_;
  std::string started_;
};

}  // namespace velmora::logtest
