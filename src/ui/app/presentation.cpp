/*
 * Turns plain values into the texts and display states of the main window, without drawing
 * anything. The functions are independent and keep no state between calls. Shortening is the one
 * multi-step path: it maps characters to byte offsets, then searches by bisection for the longest
 * form that the caller's measure function accepts. The state choosers test their conditions in
 * order of precedence, so reordering their lines changes what the window shows.
 */
#include "ui/app/presentation.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "overlay/overlay.h"
#include "text/text.h"

namespace velmora::ui {

namespace {

// done * 100 / total rounded to the nearest whole number, an exact half to
// the even neighbour; done <= total, total > 0.
std::uint64_t percent_half_even(std::uint64_t done, std::uint64_t total) {
  // done * 100 can exceed 64 bits for large byte counts, hence the 128-bit product.
  const unsigned __int128 scaled = static_cast<unsigned __int128>(done) * 100;
  auto quotient = static_cast<std::uint64_t>(scaled / total);
  const unsigned __int128 twice_rest = (scaled % total) * 2;
  // Doubling the remainder compares it with one half without fractions. 1 of 8 gives 12 rest 4, an
  // exact half, and stays at the even 12; 3 of 8 gives 37 rest 4 and goes up to 38.
  if (twice_rest > total || (twice_rest == total && quotient % 2 == 1)) ++quotient;
  return quotient;
}

bool all_ascii_digits(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

constexpr std::string_view kEllipsis = "…";

// The byte offsets where characters of UTF-8 `text` begin, and its size.
std::vector<std::size_t> character_starts(std::string_view text) {
  std::vector<std::size_t> out;
  for (std::size_t at = 0; at < text.size();) {
    out.push_back(at);
    text::next_character(text, at);
  }
  // The closing entry makes starts[n] valid for n equal to the character count as well. "aя" gives
  // 0, 1, 3: two characters, three entries.
  out.push_back(text.size());
  return out;
}

// The largest n in [0, limit] for which fits(n) holds, fits being true for 0
// and monotone.
std::size_t largest_fitting(std::size_t limit, const std::function<bool(std::size_t)>& fits) {
  std::size_t lo = 0, hi = limit;
  while (lo < hi) {
    // Rounds up so that the range shrinks on each pass. With lo = 3 and hi = 4, rounding down
    // would give mid = 3, and lo = mid would loop forever.
    const std::size_t mid = lo + (hi - lo + 1) / 2;
    if (fits(mid))
      lo = mid;
    else
      hi = mid - 1;
  }
  return lo;
}

}  // namespace

// Tries the form that keeps both ends first, if asked for, and falls back to the form that keeps
// the start. Cuts go through the offsets in starts, so a multi-byte character is not split.
std::string shorten_to_width(std::string_view text, float width,
                             const std::function<float(std::string_view)>& measure, Keep keep) {
  if (measure(text) <= width) return std::string(text);
  const std::vector<std::size_t> starts = character_starts(text);
  const std::size_t count = starts.size() - 1;  // characters
  const auto head = [&](std::size_t n) { return std::string(text.substr(0, starts[n])); };
  const auto tail = [&](std::size_t n) { return std::string(text.substr(starts[count - n])); };
  const auto start_form = [&](std::size_t n) { return head(n) + std::string(kEllipsis); };

  if (keep == Keep::Ends && count > 1) {
    // The lead-in up to ": " stays whole when it fits with "…" and one
    // character of the end; then as much of the end as fits.
    const std::size_t colon = text.find(": ");
    std::size_t lead = 1;
    // Converts the byte offset just after ": " into a number of characters. For "Загрузка: x" the
    // colon is at byte 16, and offset 18 is entry 10 of starts, so the lead is 10 characters.
    if (colon != std::string_view::npos)
      lead = static_cast<std::size_t>(std::lower_bound(starts.begin(), starts.end(), colon + 2) - starts.begin());
    // Leaves at least one character for the end; count > 1 keeps the lead at one or more.
    lead = std::min(lead, count - 1);
    const auto ends_form = [&](std::size_t n) { return head(lead) + std::string(kEllipsis) + tail(n); };
    // When even one character of the end does not fit beside the lead, the start form below is
    // used instead.
    if (measure(ends_form(1)) <= width) {
      const std::size_t n =
          largest_fitting(count - lead, [&](std::size_t k) { return measure(ends_form(k)) <= width; });
      return ends_form(n);
    }
  }
  const std::size_t n = largest_fitting(count, [&](std::size_t k) { return measure(start_form(k)) <= width; });
  // n may be 0, which returns "…" alone even if that is wider than the width.
  return start_form(n);
}

ProgressBar progress_bar(std::uint64_t done, std::uint64_t total) {
  // A zero total means the size is not known; returning here also keeps the divisions below from
  // dividing by zero.
  if (total == 0) return ProgressBar{0.0f, std::string(), true};
  // If done runs past total, the bar stays at 100% and the label shows total twice. The cap also
  // meets the precondition of percent_half_even.
  const std::uint64_t capped = std::min(done, total);
  ProgressBar bar;
  bar.fraction = static_cast<float>(static_cast<double>(capped) / static_cast<double>(total));
  bar.label = std::to_string(percent_half_even(capped, total)) + "%   " + overlay::format_bytes(capped) + " из " +
              overlay::format_bytes(total);
  return bar;
}

std::string footer_caption(std::string_view label, TaskKind kind) {
  return label.empty() ? std::string(default_caption(kind)) : std::string(label);
}

std::string header_game_title(const std::optional<api::Status>& status) {
  if (status && !status->game_version.empty()) return "Drovnika " + status->game_version;
  return "Drovnika 0.8.2";
}

std::string status_age_text(double seconds) {
  // Converting NaN, an infinity or a negative number to an unsigned integer is undefined, so those
  // become 0. 2.9 becomes 2.
  const double whole = std::isfinite(seconds) && seconds > 0 ? std::floor(seconds) : 0.0;
  return std::to_string(static_cast<std::uint64_t>(whole)) + " с назад";
}

std::string server_label(const api::ServerInfo& server) { return server.name.empty() ? server.id : server.name; }

StatusCard status_card(const std::optional<api::Status>& status, const std::optional<std::string>& status_error) {
  // An error wins over a status that is still held from an earlier load.
  if (status_error) return StatusCard::Error;
  if (!status) return StatusCard::Connecting;
  if (status->servers.empty()) return StatusCard::EmptyList;
  return StatusCard::Servers;
}

std::optional<std::string> motd_to_show(const std::optional<api::Status>& status) {
  // Trimming serves only the blank test; the message is returned with its white space as received.
  if (!status || text::trim_white_space(status->motd).empty()) return std::nullopt;
  return status->motd;
}

std::string news_date(std::string_view date) {
  const std::size_t first = date.find('-');
  if (first == std::string_view::npos) return std::string(date);
  const std::size_t second = date.find('-', first + 1);
  // Only a date with exactly two hyphens goes on to be reordered.
  if (second == std::string_view::npos || date.find('-', second + 1) != std::string_view::npos)
    return std::string(date);
  // For "2024-03-07" the hyphens are at 4 and 7, so the parts are "2024", "03" and "07".
  const std::string_view year = date.substr(0, first);
  const std::string_view month = date.substr(first + 1, second - first - 1);
  const std::string_view day = date.substr(second + 1);
  if (!all_ascii_digits(year) || !all_ascii_digits(month) || !all_ascii_digits(day)) return std::string(date);
  return std::string(day) + "." + std::string(month) + "." + std::string(year);
}

std::vector<std::string> news_lines(std::string_view body) {
  std::vector<std::string> lines;
  while (true) {
    const std::size_t end = body.find('\n');
    // On the last line end is npos, and substr then takes all that remains.
    const std::string_view line = text::trim_white_space(body.substr(0, end));
    if (!line.empty()) lines.emplace_back(line);
    if (end == std::string_view::npos) break;
    body.remove_prefix(end + 1);
  }
  return lines;
}

NewsArea news_area(bool has_items, bool has_error, bool loading) {
  // Items come first, so news already loaded stays visible while a reload runs or after it fails.
  if (has_items) return NewsArea::List;
  if (has_error) return NewsArea::Error;
  if (loading) return NewsArea::Loading;
  return NewsArea::Empty;
}

}  // namespace velmora::ui
