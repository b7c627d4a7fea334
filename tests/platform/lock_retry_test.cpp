// The retry of moves and deletes that another program briefly blocks: the
// pause schedule and the loop, run with a scripted operation and without
// waiting.
#include <gtest/gtest.h>

#include <chrono>
#include <numeric>
#include <vector>

#include "platform/lock_retry.h"
#include "platform/platform.h"

namespace velmora::platform {
namespace {

using std::chrono::milliseconds;

// Pins down the pause schedule, then drives retry_while_locked with a list of error codes and
// lambdas that record the pauses instead of sleeping. The observer remember() collects the notices
// in globals, which the fixture clears before each test. Runs, pauses and notices are then
// compared: every run after the first must have one of each.
TEST(LockRetryPauses, GrowFromTenMillisecondsAndAddUpToTwoSeconds) {
  const auto pauses = lock_retry_pauses();
  ASSERT_GE(pauses.size(), 2u);
  EXPECT_EQ(pauses.front(), milliseconds(10));
  // The last pause is left out because it only fills up the total. Doubling gives 10 to 640 ms,
  // 1270 in all, so the last is 730, within the 1280 that the next check allows.
  for (std::size_t i = 1; i + 1 < pauses.size(); ++i) EXPECT_EQ(pauses[i], pauses[i - 1] * 2) << i;
  EXPECT_GT(pauses.back(), milliseconds(0));
  EXPECT_LE(pauses.back(), pauses[pauses.size() - 2] * 2);
  EXPECT_EQ(std::accumulate(pauses.begin(), pauses.end(), milliseconds(0)), milliseconds(2000));
}

// What the observer was told, kept for the current test.
std::vector<RetryNotice> told;
std::vector<fs::path> told_paths;
void remember(const RetryNotice& notice) {
  told.push_back(notice);
  told_paths.push_back(notice.path);
}

class RetryWhileLocked : public ::testing::Test {
 protected:
  void SetUp() override {
    told.clear();
    told_paths.clear();
    // The observer outlives a test, so the earlier one is kept here and put back in TearDown.
    previous_ = set_retry_observer(&remember);
  }
  void TearDown() override { set_retry_observer(previous_); }
  RetryObserver previous_ = nullptr;
};

TEST_F(RetryWhileLocked, RetriesOnlyTransientFailuresAndOnlyWithinTheBound) {
  const std::size_t retries = lock_retry_pauses().size();
  const std::error_code locked = sharing_violation_error(), other = std::make_error_code(std::errc::io_error);
  struct Case {
    const char* name;
    std::vector<std::error_code> results;  // of the runs in order; success after the last
    std::size_t runs;                      // expected runs
    std::error_code outcome;
  };
  // With eight pauses there are at most nine runs. Eight locked results still reach a successful
  // ninth run; thirteen stop after nine and return the locked error.
  const std::vector<Case> cases = {
      {"succeeds at once", {}, 1, {}},
      {"other failure is not retried", {other}, 1, other},
      {"locked twice, then free", {locked, locked}, 3, {}},
      {"locked, then another failure", {locked, other}, 2, other},
      {"locked on the last retry still succeeds", std::vector<std::error_code>(retries, locked), retries + 1, {}},
      {"locked for good", std::vector<std::error_code>(retries + 5, locked), retries + 1, locked},
  };
  const fs::path path = "game/data.pak";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // SetUp runs once for the whole test, so each case has to clear the records itself.
    told.clear();
    told_paths.clear();
    std::size_t runs = 0;
    std::vector<milliseconds> waited;
    const std::error_code ec = retry_while_locked(
        RetryAction::Delete, path,
        [&] { return runs < c.results.size() ? c.results[runs++] : (++runs, std::error_code()); },
        [&](const std::error_code& e) { return e == locked; }, [&](milliseconds p) { waited.push_back(p); });
    EXPECT_EQ(ec, c.outcome);
    EXPECT_EQ(runs, c.runs);
    // One notice and one pause before each retry, in the schedule's order.
    const auto pauses = lock_retry_pauses();
    EXPECT_EQ(waited, std::vector<milliseconds>(pauses.begin(), pauses.begin() + static_cast<long>(runs - 1)));
    // Fatal on a mismatch, since the loop below uses the same index for told_paths and the script.
    ASSERT_EQ(told.size(), runs - 1);
    for (std::size_t i = 0; i < told.size(); ++i) {
      EXPECT_EQ(told[i].action, RetryAction::Delete);
      EXPECT_EQ(told_paths[i], path);
      EXPECT_EQ(told[i].error, c.results[i]);
      // The attempt is the number of the run about to start, counted from 1: the first failure
      // announces attempt 2.
      EXPECT_EQ(told[i].attempt, static_cast<int>(i) + 2);
    }
  }
}

TEST_F(RetryWhileLocked, WithoutObserverStillRetries) {
  set_retry_observer(nullptr);
  int runs = 0;
  // The caller's predicate decides what is transient: here access denied is retried, and the third
  // run succeeds.
  const auto ec = retry_while_locked(
      RetryAction::Move, "a", [&] { return ++runs < 3 ? access_denied_error() : std::error_code(); },
      [](const std::error_code& e) { return is_access_denied(e); }, [](milliseconds) {});
  EXPECT_FALSE(ec);
  EXPECT_EQ(runs, 3);
  EXPECT_TRUE(told.empty());
}

}  // namespace
}  // namespace velmora::platform
