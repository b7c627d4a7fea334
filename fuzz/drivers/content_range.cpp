// The Content-Range check of a resumed download on any header text, against
// the resume positions 0, 1, the largest one and the number that the header
// itself names (and its neighbours). Property: the check accepts exactly
// when the header says "bytes" then, from the position `have`, the rest of
// the range: written out here a second time, character by character, from
// the rules of the download module's header.
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "download/download.h"
#include "fuzz.h"

namespace {

using velmora::fuzz::escaped;

bool blank(char c) { return c == ' ' || c == '\t'; }

// The first position the header names, or none when it breaks a rule.
std::optional<std::uint64_t> first_position(std::string_view h) {
  for (char c : h) {
    const auto b = static_cast<unsigned char>(c);
    if (b != '\t' && (b < 0x20 || b > 0x7e)) return std::nullopt;
  }
  std::size_t i = 0, end = h.size();
  while (i < end && blank(h[i])) ++i;
  while (end > i && blank(h[end - 1])) --end;
  if (h.substr(i, 6) != "bytes " || end - i < 6) return std::nullopt;
  i += 6;
  std::size_t stop = i;
  while (stop < end && h[stop] != '-') ++stop;
  while (i < stop && blank(h[i])) ++i;
  while (stop > i && blank(h[stop - 1])) --stop;
  if (i < stop && h[i] == '+') ++i;
  if (i == stop) return std::nullopt;
  std::uint64_t value = 0;
  for (; i < stop; ++i) {
    if (h[i] < '0' || h[i] > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(h[i] - '0');
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string header(velmora::fuzz::as_text(data, size));
  const std::optional<std::uint64_t> named = first_position(header);
  std::vector<std::uint64_t> positions = {0, 1, std::numeric_limits<std::uint64_t>::max()};
  if (named) positions.insert(positions.end(), {*named, *named - 1, *named + 1});
  for (std::uint64_t have : positions) {
    const bool accepted = velmora::download::content_range_matches(header, have);
    VELMORA_FUZZ_CHECK(accepted == (named == have), "Content-Range " + escaped(header) + " with " +
                                                        std::to_string(have) + " bytes on disk was " +
                                                        (accepted ? "accepted" : "refused"));
  }
  VELMORA_FUZZ_CHECK(!velmora::download::content_range_matches(std::nullopt, 0), "a missing header was accepted");
  return 0;
}
