/*
 * Trims, folds, checks and repairs UTF-8 text and writes 128-bit numbers in decimal. Trimming and
 * folding take their Unicode tables from libunistring. utf8_step holds the byte rules that
 * next_character, is_valid_utf8 and replace_invalid_utf8 share, so the three agree on where an
 * ill-formed sequence ends. They step over ASCII bytes themselves before they call it, since it
 * takes an ASCII lead for ill-formed. No state is kept between calls.
 */
#include "text/text.h"

#include <unicase.h>
#include <unictype.h>
#include <unistr.h>

#include <array>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <limits>

namespace velmora::text {

namespace {

const std::uint8_t* bytes_of(std::string_view text) { return reinterpret_cast<const std::uint8_t*>(text.data()); }

// Bytes of 0x80 and above fail whether char is signed (negative, so below 0x20) or unsigned (above
// 0x7F).
bool visible_ascii(char c) { return c > 0x20 && c < 0x7F; }

bool is_ascii(std::string_view text) {
  for (char c : text)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

}  // namespace

std::string_view trim_white_space(std::string_view text) {
  // Most texts begin and end with a visible ASCII character: nothing to decode.
  if (!text.empty() && visible_ascii(text.front()) && visible_ascii(text.back())) return text;
  while (!text.empty()) {
    ucs4_t c;
    const int len = u8_mbtouc(&c, bytes_of(text), text.size());
    // u8_mbtouc gives U+FFFD for ill-formed bytes, so trimming stops there. It needs at least one
    // byte, which the loop condition ensures.
    if (c == 0xFFFD || !uc_is_property_white_space(c)) break;
    text.remove_prefix(static_cast<std::size_t>(len));
  }
  while (!text.empty()) {
    ucs4_t c;
    const std::uint8_t* end = bytes_of(text) + text.size();
    const std::uint8_t* prev = u8_prev(&c, end, bytes_of(text));
    // u8_prev returns null when no well-formed character ends here and then leaves c unset, so the
    // null test has to come first.
    if (prev == nullptr || !uc_is_property_white_space(c)) break;
    text.remove_suffix(static_cast<std::size_t>(end - prev));
  }
  return text;
}

std::string fold_case(std::string_view text) {
  std::string out(text);
  if (is_ascii(out)) {
    // Plain ASCII lower-cases to plain ASCII letter by letter.
    for (char& c : out)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
  }
  std::array<std::uint8_t, 1024> local;
  std::size_t len = local.size();
  // len goes in as the capacity of local and comes out as the length of the result, which may
  // exceed the input: "İ" (2 bytes) becomes "i" plus a combining dot (3 bytes). A result too big
  // for local comes back in allocated memory, which is freed below.
  std::uint8_t* lowered = u8_tolower(bytes_of(text), text.size(), nullptr, nullptr, local.data(), &len);
  if (lowered == nullptr) return out;  // out of memory: keep the text as it is
  out.assign(reinterpret_cast<const char*>(lowered), len);
  if (lowered != local.data()) std::free(lowered);
  return out;
}

Utf8Step utf8_step(std::string_view text) {
  // Reads the first byte unchecked: text must not be empty.
  const auto lead = static_cast<unsigned char>(text[0]);
  // Continuation bytes expected after the lead, and the range of the first
  // one (the later ones are always 0x80..0xBF).
  std::size_t need = 0;
  unsigned char lo = 0x80, hi = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) need = 1;
  else if (lead == 0xE0) need = 2, lo = 0xA0;
  else if (lead == 0xED) need = 2, hi = 0x9F;
  else if (lead >= 0xE1 && lead <= 0xEF) need = 2;
  else if (lead == 0xF0) need = 3, lo = 0x90;
  else if (lead == 0xF4) need = 3, hi = 0x8F;
  else if (lead >= 0xF1 && lead <= 0xF3) need = 3;
  else return {};
  std::size_t len = 1;
  while (len <= need && len < text.size()) {
    const auto c = static_cast<unsigned char>(text[len]);
    if (c < lo || c > hi) break;
    // The narrowed range holds for the first continuation byte only. E2 82 41 stops at 41 with len
    // 2 of 3, giving {2, false}; ED A0 stops at once, giving {1, false}.
    lo = 0x80, hi = 0xBF;
    ++len;
  }
  return {len, len == need + 1};
}

char32_t next_character(std::string_view text, std::size_t& at) {
  const auto lead = static_cast<unsigned char>(text[at]);
  if (lead < 0x80) {
    ++at;
    return lead;
  }
  const Utf8Step step = utf8_step(text.substr(at));
  const std::size_t start = at;
  // Moves on even when the sequence is ill-formed, so a caller's loop makes progress.
  at += step.length;
  if (!step.valid) return 0xFFFD;
  // The mask keeps the payload bits of the lead: for D0 98, 0xD0 & 0x1F = 0x10, then (0x10 << 6) |
  // 0x18 = U+0418.
  char32_t c = lead & (0xFF >> (step.length + 1));
  for (std::size_t i = start + 1; i < at; ++i) c = (c << 6) | (static_cast<unsigned char>(text[i]) & 0x3F);
  return c;
}

bool is_valid_utf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      ++i;
      continue;
    }
    const Utf8Step step = utf8_step(text.substr(i));
    if (!step.valid) return false;
    i += step.length;
  }
  return true;
}

std::string replace_invalid_utf8(std::string&& text) {
  if (is_ascii(text) || is_valid_utf8(text)) return std::move(text);
  std::string out;
  // A replacement takes 3 bytes and may stand for a single bad one, so the text can grow; the 8
  // spare bytes cover a few of these and the string grows by itself beyond that.
  out.reserve(text.size() + 8);
  for (std::size_t i = 0; i < text.size();) {
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      out += text[i++];
      continue;
    }
    const Utf8Step step = utf8_step(std::string_view(text).substr(i));
    if (step.valid) out.append(text, i, step.length);
    else out += "\xEF\xBF\xBD";
    i += step.length;
  }
  return out;
}

char* write_decimal(char* out, unsigned __int128 value) {
  constexpr auto kU64Max = std::numeric_limits<std::uint64_t>::max();
  // Every value below 2^64 (every time before the year 2554) takes the
  // standard library's quick path.
  if (value <= kU64Max)
    return std::to_chars(out, out + kMaxU128Digits, static_cast<std::uint64_t>(value)).ptr;
  // Otherwise the digits in groups of 19 (10^19 < 2^64), most significant
  // first: at most three groups.
  constexpr std::uint64_t kGroup = 10'000'000'000'000'000'000u;
  std::array<std::uint64_t, 3> groups{};
  std::size_t n = 0;
  while (value > 0) {
    groups[n++] = static_cast<std::uint64_t>(value % kGroup);
    value /= kGroup;
  }
  // The top group is written without padding, as it must not begin with zeros. n is at least 2
  // here, because values below 2^64 have already returned.
  char* end = std::to_chars(out, out + kMaxU128Digits, groups[n - 1]).ptr;
  for (std::size_t i = n - 1; i-- > 0;) {
    char group[19];
    char* const digits_end = std::to_chars(group, group + sizeof group, groups[i]).ptr;
    const std::size_t len = static_cast<std::size_t>(digits_end - group);
    // Lower groups need their leading zeros: 2 * 10^19 + 5 splits into 2 and 5, and is written as
    // "2", 18 zeros and "5".
    for (std::size_t pad = len; pad < sizeof group; ++pad) *end++ = '0';
    for (std::size_t j = 0; j < len; ++j) *end++ = group[j];
  }
  return end;
}

}  // namespace velmora::text
