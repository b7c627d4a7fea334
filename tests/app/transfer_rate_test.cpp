/*
 * Checks the speed and the remaining time computed from samples of time, bytes done and total. The
 * speed is an average over a sliding window of recent samples, and stays unknown until they span a
 * second. Samples must be given in time order; the times are made up, so nothing waits for a real
 * clock. Progress that goes back, or a new total, starts the measurement again.
 */
#include "ui/app/transfer_rate.h"

#include <gtest/gtest.h>

namespace velmora::ui {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using Clock = std::chrono::steady_clock;

constexpr std::uint64_t kMiB = 1024 * 1024;

TEST(TransferRate, NothingUntilASecondOfSamples) {
  TransferRate rate;
  const auto t0 = Clock::time_point{};
  rate.sample(t0, 0, 100 * kMiB);
  EXPECT_EQ(rate.text(), std::nullopt);
  rate.sample(t0 + milliseconds(900), 5 * kMiB, 100 * kMiB);
  EXPECT_EQ(rate.text(), std::nullopt);
  // 10 MiB in one second with 90 MiB left gives 9 s.
  rate.sample(t0 + milliseconds(1000), 10 * kMiB, 100 * kMiB);
  EXPECT_EQ(rate.text(), "10,0 МБ/с · осталось 9 с");
}

TEST(TransferRate, AveragesOverTheWindowOnly) {
  TransferRate rate;
  const auto t0 = Clock::time_point{};
  // 10 s at 1 MiB/s, then 5 s at 3 MiB/s: only the last 5 s count.
  std::uint64_t done = 0;
  for (int s = 0; s <= 10; ++s, done += kMiB) rate.sample(t0 + seconds(s), done, 1000 * kMiB);
  // The loop adds 1 MiB after its last sample too, so done is 11 MiB while 10 were reported.
  // Without this step the first fast second would count 4 MiB.
  done -= kMiB;
  for (int s = 11; s <= 15; ++s) {
    done += 3 * kMiB;
    rate.sample(t0 + seconds(s), done, 1000 * kMiB);
  }
  ASSERT_TRUE(rate.bytes_per_second());
  // From 10 MiB at 10 s to 25 MiB at 15 s is 15 MiB in 5 s. An average over the whole run would
  // give about 1.7 MiB/s.
  EXPECT_DOUBLE_EQ(*rate.bytes_per_second(), 3.0 * kMiB);
}

TEST(TransferRate, ABurstBetweenFramesIsSmoothed) {
  TransferRate rate;
  const auto t0 = Clock::time_point{};
  for (int s = 0; s <= 4; ++s) rate.sample(t0 + seconds(s), s * kMiB, 100 * kMiB);
  // 4 MiB arrive within 100 ms: the shown speed rises, but not to 40 MiB/s.
  rate.sample(t0 + milliseconds(4100), 8 * kMiB, 100 * kMiB);
  ASSERT_TRUE(rate.bytes_per_second());
  // 8 MiB over 4.1 s is about 1.95 MiB/s.
  EXPECT_LT(*rate.bytes_per_second(), 2.5 * kMiB);
}

TEST(TransferRate, RestartsWhenProgressGoesBackOrTheTotalChanges) {
  TransferRate rate;
  const auto t0 = Clock::time_point{};
  rate.sample(t0, 0, 100 * kMiB);
  rate.sample(t0 + seconds(2), 20 * kMiB, 100 * kMiB);
  ASSERT_TRUE(rate.text());
  rate.sample(t0 + seconds(3), 15 * kMiB, 100 * kMiB);  // a retried file gave bytes back
  EXPECT_EQ(rate.text(), std::nullopt);
  // The bytes grow here and the last two samples are a second apart, so only the changed total can
  // explain the missing text.
  rate.sample(t0 + seconds(4), 16 * kMiB, 200 * kMiB);  // a new phase with its own total
  EXPECT_EQ(rate.text(), std::nullopt);
}

TEST(TransferRate, StalledOrFinishedTransfers) {
  TransferRate rate;
  const auto t0 = Clock::time_point{};
  rate.sample(t0, 5 * kMiB, 10 * kMiB);
  rate.sample(t0 + seconds(3), 5 * kMiB, 10 * kMiB);
  EXPECT_EQ(rate.text(), std::nullopt) << "nothing moves: no speed, no time left";
  TransferRate done;
  done.sample(t0, 0, 10 * kMiB);
  done.sample(t0 + seconds(2), 10 * kMiB, 10 * kMiB);
  EXPECT_EQ(done.text(), "5,0 МБ/с") << "no time left once everything is there";
  TransferRate unknown_total;
  // A total of 0 means unknown: the speed is shown, 2 MiB in 2 s, but no time left.
  unknown_total.sample(t0, 0, 0);
  unknown_total.sample(t0 + seconds(2), 2 * kMiB, 0);
  EXPECT_EQ(unknown_total.text(), "1,0 МБ/с");
}

TEST(TransferRate, TimeLeftText) {
  // Time is rounded up. 61 s become 2 minutes, and 3599 s become 60 minutes, shown as one hour;
  // 3601 s are 61 minutes. Zero still reads as one second.
  const struct {
    long long seconds;
    const char* text;
  } cases[] = {
      {0, "1 с"},          {1, "1 с"},        {59, "59 с"},         {60, "1 мин"},
      {61, "2 мин"},       {3599, "1 ч"},  {3600, "1 ч"},        {3601, "1 ч 1 мин"},
      {3 * 3600 + 300, "3 ч 5 мин"},
  };
  for (const auto& c : cases) EXPECT_EQ(time_left_text(seconds(c.seconds)), c.text) << c.seconds;
}

}  // namespace
}  // namespace velmora::ui
