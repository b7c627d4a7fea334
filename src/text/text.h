// Unicode text helpers shared by the modules that read what users type and
// servers send: white-space trimming and case folding on UTF-8 text, and the
// decimal text of numbers wider than the standard library formats.
// Pure functions; safe on any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace velmora::text {

// `text` without Unicode white space (the White_Space property) at either
// end. Bytes that are no valid UTF-8 end the trimming there.
std::string_view trim_white_space(std::string_view text);

// Full Unicode lower-casing, independent of language, without normalisation.
// Ill-formed UTF-8 sequences become U+FFFD.
std::string fold_case(std::string_view text);

// One step through UTF-8 text at a byte of 0x80 or above: the length of the
// well-formed sequence that starts there (no overlong forms, no surrogates,
// nothing above U+10FFFF), or, when it is ill-formed, the length of its
// maximal ill-formed subpart (at least 1), which the Unicode standard
// replaces with one U+FFFD.
struct Utf8Step {
  std::size_t length = 1;
  bool valid = false;
};
Utf8Step utf8_step(std::string_view text);

// The character that starts at byte `at` of UTF-8 text, with `at` moved past
// it; an ill-formed subpart gives U+FFFD. `at` must be inside the text.
char32_t next_character(std::string_view text, std::size_t& at);

// Whether `text` is well-formed UTF-8 throughout.
bool is_valid_utf8(std::string_view text);

// `text` with every maximal ill-formed subpart replaced by U+FFFD;
// well-formed text (nearly always) comes back without a copy.
std::string replace_invalid_utf8(std::string&& text);

// Characters of the longest decimal unsigned 128-bit number (2^128 - 1).
inline constexpr std::size_t kMaxU128Digits = 39;

// Writes the decimal digits of `value` (no sign, no leading zeros, "0" for
// zero) at `out`, which has room for kMaxU128Digits characters; returns the
// end of the digits.
char* write_decimal(char* out, unsigned __int128 value);

}  // namespace velmora::text
