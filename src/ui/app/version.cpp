/*
 * Parses dotted versions and decides whether an announced release can be offered. is_valid_release
 * runs both version texts through parse_version, so they compare number by number and 1.10 ranks
 * above 1.9.
 */
#include "ui/app/version.h"

#include <charconv>
#include <string>

#include "text/text.h"

namespace velmora::ui {

namespace {

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

bool is_hex_digit(char c) { return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// A part of a version: one or more digits that fit in 64 bits.
std::optional<std::uint64_t> parse_part(std::string_view part) {
  if (part.empty()) return std::nullopt;
  for (char c : part)
    if (!is_ascii_digit(c)) return std::nullopt;
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
  // After the digit check, what can still fail is a number too big for 64 bits.
  if (ec != std::errc() || end != part.data() + part.size()) return std::nullopt;
  return value;
}

}  // namespace

std::optional<Version> parse_version(std::string_view text) {
  std::string_view s = text::trim_white_space(text);
  while (!s.empty() && (s.front() == 'v' || s.front() == 'V')) s.remove_prefix(1);
  // Drops any suffix, so 2.5.0-beta equals 2.5.0 and does not count as newer.
  s = s.substr(0, s.find_first_of("-+ "));

  std::uint64_t numbers[3] = {0, 0, 0};
  std::size_t count = 0;
  while (true) {
    const std::size_t dot = s.find('.');
    if (count == 3) return std::nullopt;  // a fourth part
    auto value = parse_part(s.substr(0, dot));
    // An empty part fails here too, so a trailing dot as in "1.2." is rejected.
    if (!value) return std::nullopt;
    numbers[count++] = *value;
    if (dot == std::string_view::npos) break;
    s.remove_prefix(dot + 1);
  }
  // Parts not given keep their initial 0.
  return Version{numbers[0], numbers[1], numbers[2]};
}

bool is_valid_release(const api::LauncherInfo& release, std::string_view current) {
  const auto latest = parse_version(release.latest);
  const auto own = parse_version(current);
  // An unreadable version on either side, or an equal one, means no release.
  if (!latest || !own || !(*latest > *own)) return false;
  if (text::trim_white_space(release.url).empty()) return false;
  const std::string_view digest = text::trim_white_space(release.sha256);
  if (digest.size() != 64) return false;
  // Digits of either case pass.
  for (char c : digest)
    if (!is_hex_digit(c)) return false;
  return true;
}

}  // namespace velmora::ui
