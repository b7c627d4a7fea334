/*
 * Turns received bytes into waiting time. The limiter keeps its burst as a duration and moves a
 * single time point, paid_, forward by the cost of the bytes taken, so it needs no byte counter
 * and no refill timer. parse_rate stands apart and only turns text into a number of bytes per
 * second.
 */
#include "api/rate_limit.h"

#include <algorithm>
#include <charconv>
#include <limits>

namespace velmora::api {

namespace {

// The time `bytes` take at `rate` bytes per second, rounded up.
RateLimiter::Clock::duration time_for(std::uint64_t bytes, std::uint64_t rate) {
  using Period = RateLimiter::Clock::period;
  const unsigned __int128 ticks_per_second = Period::den / Period::num;
  // With nanosecond ticks this product outgrows 64 bits from about 18 GB on. The cap below leaves
  // room to add the result to a time point.
  const unsigned __int128 ticks = (static_cast<unsigned __int128>(bytes) * ticks_per_second + rate - 1) / rate;
  const auto max = static_cast<unsigned __int128>(std::numeric_limits<RateLimiter::Clock::rep>::max() / 4);
  return RateLimiter::Clock::duration(static_cast<RateLimiter::Clock::rep>(std::min(ticks, max)));
}

}  // namespace

// burst_ is computed from rate_, so rate_ must stay declared first; a rate of 0 becomes 1 to keep
// the division valid.
RateLimiter::RateLimiter(std::uint64_t bytes_per_second)
    : rate_(std::max<std::uint64_t>(bytes_per_second, 1)),
      burst_(time_for(std::max(rate_ / 10, kMinBurst), rate_)) {}

RateLimiter::Clock::duration RateLimiter::take(std::uint64_t bytes, Clock::time_point now) {
  std::lock_guard guard(lock_);
  // A bucket that had time to fill holds burst_ worth, no more.
  const Clock::time_point full = now - burst_;
  // At 1,000,000 bytes per second the burst is 0.1 s: a first take of 300,000 gives now - 0.1 s +
  // 0.3 s, a wait of 0.2 s.
  if (!paid_ || *paid_ < full) paid_ = full;
  *paid_ += time_for(bytes, rate_);
  return *paid_ > now ? *paid_ - now : Clock::duration::zero();
}

std::optional<std::uint64_t> parse_rate(std::string_view text) {
  std::uint64_t unit = 1;
  if (!text.empty()) {
    switch (text.back()) {
      case 'k': case 'K': unit = 1ull << 10; break;
      case 'm': case 'M': unit = 1ull << 20; break;
      case 'g': case 'G': unit = 1ull << 30; break;
      default: break;
    }
    if (unit != 1) text.remove_suffix(1);
  }
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, 10);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  // Checked before multiplying: 17179869183G still fits, 17179869184G would be 2^64.
  if (value > std::numeric_limits<std::uint64_t>::max() / unit) return std::nullopt;
  return value * unit;
}

}  // namespace velmora::api
