// The speed limit's arithmetic on a clock of the test's own: readers that
// take 128 KiB at a time, one or eight of them sharing one limit, need the
// time the limit allows for all their bytes together.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "api/rate_limit.h"

namespace velmora::api {
namespace {

using Clock = RateLimiter::Clock;
using namespace std::chrono_literals;

// `readers` readers share `total` bytes in chunks of `chunk`; each waits
// what take() tells it before its next read, and receiving costs nothing.
// The answer is when the last one is done, in seconds after the start.
double simulated_seconds(std::uint64_t rate, std::uint64_t total, std::size_t readers, std::uint64_t chunk) {
  RateLimiter limiter(rate);
  const Clock::time_point start{};
  std::vector<Clock::time_point> ready(readers, start);
  std::uint64_t left = total;
  Clock::time_point end = start;
  while (left > 0) {
    // The reader that may read first reads next.
    auto next = std::min_element(ready.begin(), ready.end());
    const std::uint64_t n = std::min(chunk, left);
    left -= n;
    *next += limiter.take(n, *next);
    end = std::max(end, *next);
  }
  return std::chrono::duration<double>(end - start).count();
}

TEST(RateLimit, TwentyMegabytesAtTwoPerSecondTakeTenSecondsWithOneOrEightReaders) {
  constexpr std::uint64_t kMB = 1'000'000;
  for (std::size_t readers : {1u, 8u}) {
    const double seconds = simulated_seconds(2 * kMB, 20 * kMB, readers, 131'072);
    // Less only by the burst a full bucket allows at the start (0.1 s).
    EXPECT_GE(seconds, 9.85) << readers;
    EXPECT_LE(seconds, 10.0) << readers;
  }
}

TEST(RateLimit, APauseBuysABurstOfATenthOfASecondAtMost) {
  RateLimiter limiter(1'000'000);
  Clock::time_point t{};
  // A full bucket: 100 000 bytes pass at once, the next byte waits.
  EXPECT_EQ(limiter.take(100'000, t), Clock::duration::zero());
  EXPECT_GT(limiter.take(1'000, t), Clock::duration::zero());
  // An hour of silence fills the bucket no more than before.
  t += 1h;
  EXPECT_EQ(limiter.take(100'000, t), Clock::duration::zero());
  EXPECT_EQ(limiter.take(100'000, t), 100ms);
}

TEST(RateLimit, ASlowLimitStillLetsOneReadThrough) {
  // A bucket never holds less than kMinBurst, so a limit of a few bytes a
  // second does not stall a reader on its first chunk.
  RateLimiter limiter(10);
  EXPECT_EQ(limiter.take(RateLimiter::kMinBurst, Clock::time_point{}), Clock::duration::zero());
  EXPECT_EQ(limiter.take(10, Clock::time_point{}), 1s);
}

TEST(RateLimit, RatesAreReadAsCurlWritesThem) {
  struct Case {
    std::string text;
    std::optional<std::uint64_t> rate;
  };
  const std::vector<Case> cases = {
      {"0", 0},
      {"1500", 1500},
      {"500K", 500 * 1024},
      {"500k", 500 * 1024},
      {"2M", 2 * 1024 * 1024},
      {"1g", 1024ull * 1024 * 1024},
      {"16777215G", 16777215ull << 30},
      {"", std::nullopt},
      {"K", std::nullopt},
      {"2X", std::nullopt},
      {"-1", std::nullopt},
      {"+5", std::nullopt},
      {"1.5M", std::nullopt},
      {" 5", std::nullopt},
      {"2MB", std::nullopt},
      {"17179869184G", std::nullopt},
      {"18446744073709551616", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_rate(c.text), c.rate) << "[" << c.text << "]";
}

}  // namespace
}  // namespace velmora::api
