#include "report.h"

#include <algorithm>
#include <cmath>

#include "overlay/overlay.h"

namespace velmora::cli {

namespace {

constexpr auto kSpeedWindow = std::chrono::seconds(3);
constexpr int kBarWidth = 24;

}  // namespace

std::string format_duration(std::uint64_t seconds) {
  const std::uint64_t h = seconds / 3600, m = seconds / 60 % 60, s = seconds % 60;
  auto two = [](std::uint64_t v) { return (v < 10 ? "0" : "") + std::to_string(v); };
  if (h > 0) return std::to_string(h) + ":" + two(m) + ":" + two(s);
  return std::to_string(m) + ":" + two(s);
}

double ProgressReport::speed() const {
  if (samples_.size() < 2) return 0;
  const auto& [t0, d0] = samples_.front();
  const auto& [t1, d1] = samples_.back();
  const double seconds = std::chrono::duration<double>(t1 - t0).count();
  return seconds > 0 && d1 > d0 ? static_cast<double>(d1 - d0) / seconds : 0;
}

std::string ProgressReport::figures(std::uint64_t done, std::uint64_t total) const {
  std::string text = overlay::format_bytes(done) + " / " + overlay::format_bytes(total);
  const double rate = speed();
  if (rate > 0) {
    text += ", " + overlay::format_bytes(static_cast<std::uint64_t>(rate)) + "/с";
    const std::uint64_t left = total > done ? total - done : 0;
    text += ", осталось " + format_duration(static_cast<std::uint64_t>(std::ceil(static_cast<double>(left) / rate)));
  }
  return text;
}

std::string ProgressReport::update(const std::string& caption, std::uint64_t done, std::uint64_t total,
                                   Clock::time_point now) {
  // A new phase (or bytes taken back) starts the speed afresh.
  if (total != total_ || (!samples_.empty() && done < samples_.back().second)) samples_.clear();
  total_ = total;
  samples_.emplace_back(now, done);
  while (samples_.size() > 2 && now - samples_[1].first >= kSpeedWindow) samples_.pop_front();

  std::string out;
  if (!terminal_) {
    std::string line = total > 0 ? caption + ": " + figures(done, total) : caption;
    if (line == last_) return out;
    last_ = line;
    return line + "\n";
  }

  if (caption != caption_ || !caption_shown_) {
    if (bar_open_) out += "\n";
    bar_open_ = false;
    out += caption + "\n";
    caption_ = caption;
    caption_shown_ = true;
    last_.clear();
  }
  if (total == 0) return out;
  const int filled = static_cast<int>(std::min<std::uint64_t>(done, total) * kBarWidth / total);
  std::string bar = "[" + std::string(static_cast<std::size_t>(filled), '#') +
                    std::string(static_cast<std::size_t>(kBarWidth - filled), '-') + "] " +
                    std::to_string(std::min<std::uint64_t>(done, total) * 100 / total) + "% " + figures(done, total);
  if (bar == last_) return out;
  last_ = bar;
  bar_open_ = true;
  // Back to the start of the line, the bar, and the rest of the old one cleared.
  return out + "\r" + bar + "\x1b[K";
}

std::string ProgressReport::finish() {
  if (!bar_open_) return {};
  bar_open_ = false;
  return "\n";
}

}  // namespace velmora::cli
