// Internal programming errors: the "panic: " record, the chained previous
// hook, and errors that end the process through std::terminate.
#include <gtest/gtest.h>

#include <regex>
#include <stdexcept>
#include <string>
#include <thread>

#include "logging/log_file.h"
#include "logging/logging.h"

namespace velmora::logging {
namespace {

class PanicTest : public logtest::LogFileTest {
 protected:
  void SetUp() override {
    LogFileTest::SetUp();
    install_panic_hook();
  }

  // Runs `body`, which must throw InternalError, and returns its text.
  template <class F>
  static std::string internal_error_of(F body) {
    try {
      body();
    } catch (const InternalError& e) {
      return e.what();
    }
    ADD_FAILURE() << "no InternalError";
    return {};
  }
};

// The panic text as its one log line shows it: the line break before the
// message written as "\\n".
std::string as_logged(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') out += "\\n";
    else out.push_back(c);
  }
  return out;
}

std::string location_prefix(int line) { return std::string("panicked at ") + __FILE__ + ":" + std::to_string(line) + ":"; }

TEST_F(PanicTest, PanicLogsThenCallsThePreviousHookThenThrows) {
  ::testing::internal::CaptureStderr();
  const int line = __LINE__ + 1;
  const std::string text = internal_error_of([] { panic("state is impossible"); });
  const std::string printed = ::testing::internal::GetCapturedStderr();

  EXPECT_TRUE(std::regex_match(text, std::regex(R"(panicked at .+:\d+:\d+:\nstate is impossible)"))) << text;
  EXPECT_EQ(text.rfind(location_prefix(line), 0), 0u) << text;
  EXPECT_EQ(masked(), "<T> [ERROR] panic: " + as_logged(text) + "\n");
  EXPECT_EQ(printed, text + "\n");  // the default hook, once
}

TEST_F(PanicTest, InstallingTwiceReportsOnce) {
  install_panic_hook();
  ::testing::internal::CaptureStderr();
  const std::string text = internal_error_of([] { panic("twice?"); });
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), text + "\n");
  EXPECT_EQ(masked(), "<T> [ERROR] panic: " + as_logged(text) + "\n");
}

TEST_F(PanicTest, FailedAssertionAndEmptyMessage) {
  ::testing::internal::CaptureStderr();
  const int line = __LINE__ + 1;
  const std::string assertion = internal_error_of([] { VELMORA_ASSERT(1 + 1 == 3); });
  const std::string bare = internal_error_of([] { panic(""); });
  ::testing::internal::GetCapturedStderr();

  EXPECT_EQ(assertion.rfind(location_prefix(line), 0), 0u) << assertion;
  EXPECT_TRUE(assertion.ends_with(":\nassertion failed: 1 + 1 == 3")) << assertion;
  EXPECT_TRUE(std::regex_match(bare, std::regex(R"(panicked at .+:\d+:\d+)"))) << bare;
  EXPECT_EQ(masked(), "<T> [ERROR] panic: " + as_logged(assertion) + "\n<T> [ERROR] panic: " + bare + "\n");
}

TEST_F(PanicTest, ReportPanicOnlyReports) {
  const PanicInfo info{std::source_location::current(), "worker status panicked"};
  ::testing::internal::CaptureStderr();
  EXPECT_NO_THROW(report_panic(info));
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(masked(), "<T> [ERROR] panic: " + as_logged(info.describe()) + "\n");
}

// ---- Errors that end the process -------------------------------------------

class TerminateTest : public PanicTest {
 protected:
  void SetUp() override {
    GTEST_FLAG_SET(death_test_style, "fast");  // the child writes into this test's log
    PanicTest::SetUp();
  }

  // The record the dying child wrote into this test's log. On Windows a
  // death test runs in a new process whose fixture has a log of its own, so
  // only its standard error (checked by EXPECT_DEATH) reaches the test.
  void expect_logged_by_the_death_test(const char* pattern) {
#ifdef _WIN32
    (void)pattern;
#else
    EXPECT_TRUE(std::regex_match(masked(), std::regex(pattern))) << masked();
#endif
  }
};

TEST_F(TerminateTest, ExceptionEscapingAThreadIsLoggedAsPanic) {
  EXPECT_DEATH(std::thread([] { throw std::runtime_error("boom"); }).join(), "panicked at .*:\nboom");
  expect_logged_by_the_death_test(R"(<T> \[ERROR\] panic: panicked at .+:\d+:\d+:\\nboom\n)");
}

TEST_F(TerminateTest, EscapingPanicIsLoggedOnce) {
  EXPECT_DEATH(std::thread([] { panic("bad state"); }).join(), "bad state");
  expect_logged_by_the_death_test(R"(<T> \[ERROR\] panic: panicked at .+:\d+:\d+:\\nbad state\n)");
}

}  // namespace
}  // namespace velmora::logging
