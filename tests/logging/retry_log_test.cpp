// The logger as the platform's retry observer: each retry of a blocked move
// or delete becomes one warning record.
#include <gtest/gtest.h>

#include "logging/log_file.h"
#include "logging/logging.h"
#include "platform/lock_retry.h"
#include "platform/platform.h"

namespace velmora::logging {
namespace {

using logtest::LogFileTest;

TEST_F(LogFileTest, EachRetryOfABlockedMoveOrDeleteIsAWarning) {
  const auto file = dir_.path() / "data.pak";
  const std::string full = platform::full_path_text(file);
  const std::string locked = platform::describe_error(platform::sharing_violation_error());
  const std::string denied = platform::describe_error(platform::access_denied_error());
  for (const auto action : {platform::RetryAction::Move, platform::RetryAction::Delete}) {
    int runs = 0;
    const auto ec = platform::retry_while_locked(
        action, file,
        [&] {
          ++runs;
          return runs == 1 ? platform::sharing_violation_error()
                           : runs == 2 ? platform::access_denied_error() : std::error_code();
        },
        [](const std::error_code&) { return true; }, [](std::chrono::milliseconds) {});
    EXPECT_FALSE(ec);
  }
  EXPECT_EQ(masked(), "<T> [WARN] retrying move of " + full + ": " + locked + " (attempt 2)\n" +
                          "<T> [WARN] retrying move of " + full + ": " + denied + " (attempt 3)\n" +
                          "<T> [WARN] retrying delete of " + full + ": " + locked + " (attempt 2)\n" +
                          "<T> [WARN] retrying delete of " + full + ": " + denied + " (attempt 3)\n");
}

}  // namespace
}  // namespace velmora::logging
