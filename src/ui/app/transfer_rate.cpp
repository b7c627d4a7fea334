/*
 * Turns progress counters into a speed and a time-left text. sample keeps a short queue of
 * readings, bytes_per_second divides the bytes between its oldest and newest entry by the time
 * between them, and text formats that result.
 */
#include "ui/app/transfer_rate.h"

#include <cmath>

#include "overlay/overlay.h"

namespace velmora::ui {

void TransferRate::sample(std::chrono::steady_clock::time_point now, std::uint64_t done, std::uint64_t total) {
  // Within one queue the done count never falls, so the unsigned subtraction in bytes_per_second
  // cannot wrap.
  if (total != total_ || (!samples_.empty() && done < samples_.back().done)) samples_.clear();
  total_ = total;
  samples_.push_back({now, done});
  // Keep one sample older than the window, so the average always spans it.
  while (samples_.size() > 2 && now - samples_[1].at >= kWindow) samples_.pop_front();
}

std::optional<double> TransferRate::bytes_per_second() const {
  if (samples_.size() < 2) return std::nullopt;
  const auto span = samples_.back().at - samples_.front().at;
  if (span < kMinSpan) return std::nullopt;
  const double seconds = std::chrono::duration<double>(span).count();
  return static_cast<double>(samples_.back().done - samples_.front().done) / seconds;
}

std::optional<std::string> TransferRate::text() const {
  const auto speed = bytes_per_second();
  // Also keeps a zero speed out of the division below.
  if (!speed || *speed < 1.0) return std::nullopt;
  std::string out = overlay::format_bytes(static_cast<std::uint64_t>(std::llround(*speed))) + "/с";
  const std::uint64_t done = samples_.back().done;
  if (total_ > done) {
    const double left = std::ceil(static_cast<double>(total_ - done) / *speed);
    // The bound keeps the cast to a 64-bit integer in range when a slow transfer has much left.
    if (left < 1e9) out += " · осталось " + time_left_text(std::chrono::seconds(static_cast<std::int64_t>(left)));
  }
  return out;
}

std::string time_left_text(std::chrono::seconds left) {
  const std::int64_t s = std::max<std::int64_t>(left.count(), 1);
  if (s < 60) return std::to_string(s) + " с";
  // Rounds up: 61 s gives 2 min, and 3541 s gives 60, shown as one hour with no minutes.
  const std::int64_t minutes = (s + 59) / 60;
  if (minutes < 60) return std::to_string(minutes) + " мин";
  const std::int64_t hours = minutes / 60, rest = minutes % 60;
  return rest == 0 ? std::to_string(hours) + " ч" : std::to_string(hours) + " ч " + std::to_string(rest) + " мин";
}

}  // namespace velmora::ui
