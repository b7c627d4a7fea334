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

// Characters of the longest decimal unsigned 128-bit number (2^128 - 1).
inline constexpr std::size_t kMaxU128Digits = 39;

// Writes the decimal digits of `value` (no sign, no leading zeros, "0" for
// zero) at `out`, which has room for kMaxU128Digits characters; returns the
// end of the digits.
char* write_decimal(char* out, unsigned __int128 value);

}  // namespace velmora::text
