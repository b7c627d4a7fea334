// The progress that velmora-cli shows on standard error: the task's caption,
// then bytes done and total, the current speed and the time left. On a
// terminal the caption stands on its own line and a one-line bar below it
// is redrawn in place; otherwise each change is one plain line.
//
// Pure text: the caller writes what update() and finish() return.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <string>
#include <utility>

namespace velmora::cli {

class ProgressReport {
 public:
  using Clock = std::chrono::steady_clock;

  explicit ProgressReport(bool terminal) : terminal_(terminal) {}

  // What to write after looking at the progress at `now` (empty when
  // nothing changed).
  std::string update(const std::string& caption, std::uint64_t done, std::uint64_t total, Clock::time_point now);
  // What to write once the task has ended (ends a bar line).
  std::string finish();

  // Bytes per second over the last few seconds; 0 when unknown.
  double speed() const;

 private:
  std::string figures(std::uint64_t done, std::uint64_t total) const;

  bool terminal_;
  std::string caption_;
  bool caption_shown_ = false;
  bool bar_open_ = false;
  std::string last_;
  std::uint64_t total_ = 0;
  std::deque<std::pair<Clock::time_point, std::uint64_t>> samples_;
};

// "0:07", "12:30", "1:02:03".
std::string format_duration(std::uint64_t seconds);

}  // namespace velmora::cli
