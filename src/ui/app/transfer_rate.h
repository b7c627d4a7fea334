// The download speed and time left shown in the footer while a task runs,
// e.g. "12,4 МБ/с · осталось 3 мин". The speed is averaged over the last few
// seconds of samples, so it does not jump from frame to frame.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>

namespace velmora::ui {

class TransferRate {
 public:
  // How far back the average reaches.
  static constexpr std::chrono::seconds kWindow{5};
  // The shortest stretch of samples a speed is computed from.
  static constexpr std::chrono::milliseconds kMinSpan{1000};

  // Takes the progress counters of one frame. A new total, or a done count
  // that went back (a retried file), starts the average afresh.
  void sample(std::chrono::steady_clock::time_point now, std::uint64_t done, std::uint64_t total);

  // Bytes per second, when enough has been seen to tell.
  std::optional<double> bytes_per_second() const;

  // "{speed}/с · осталось {time}", or "{speed}/с" while the time left is not
  // known; none while the speed is not known or nothing moves.
  std::optional<std::string> text() const;

 private:
  struct Sample {
    std::chrono::steady_clock::time_point at;
    std::uint64_t done;
  };
  std::deque<Sample> samples_;
  std::uint64_t total_ = 0;
};

// "45 с", "3 мин", "1 ч 5 мин": whole units, rounded up so that a transfer
// never shows less time than it needs.
std::string time_left_text(std::chrono::seconds left);

}  // namespace velmora::ui
