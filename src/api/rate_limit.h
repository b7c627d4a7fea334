// A download speed limit shared by all transfers of one task: a token
// bucket that fills at the limit's rate and holds at most a tenth of a
// second's worth of bytes (at least kMinBurst), so that a transfer that
// pauses cannot make up for it with a burst.
//
// Threads: take() may be called from several threads at once; the bucket
// sits behind a lock of its own.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string_view>

namespace velmora::api {

class RateLimiter {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::uint64_t kMinBurst = 65'536;

  // A limit of `bytes_per_second` (above 0).
  explicit RateLimiter(std::uint64_t bytes_per_second);

  std::uint64_t bytes_per_second() const { return rate_; }

  // Takes `bytes` just received out of the bucket at time `now`, going into
  // debt when it holds fewer; the answer is how long the taker must wait
  // before it receives more (zero while the bucket is not in debt).
  [[nodiscard]] Clock::duration take(std::uint64_t bytes, Clock::time_point now);

 private:
  std::uint64_t rate_;
  Clock::duration burst_;  // the time the bucket takes to fill
  std::mutex lock_;
  // When everything taken so far is paid for; before that the bucket is in
  // debt, after it the bucket fills again (up to burst_ worth).
  std::optional<Clock::time_point> paid_;
};

// A rate as curl's --limit-rate writes it: a decimal number of bytes per
// second, optionally followed by K, M or G (either case; powers of 1024).
// None for anything else, or for a rate beyond 64 bits.
[[nodiscard]] std::optional<std::uint64_t> parse_rate(std::string_view text);

}  // namespace velmora::api
