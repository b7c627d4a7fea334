// The text helpers on any bytes, valid UTF-8 or not. Properties: trimming
// gives a piece of the input, is idempotent and removes exactly the white
// space (a list kept here, apart from the library's tables) that is whole,
// well-formed characters at either end; case folding is idempotent, gives
// well-formed UTF-8 and lower-cases ASCII letter for letter.
#include <unistr.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "fuzz.h"
#include "text/text.h"

namespace {

using velmora::fuzz::escaped;

// The Unicode White_Space property.
constexpr std::array<std::uint32_t, 25> kWhiteSpace = {
    0x09,   0x0A,   0x0B,   0x0C,   0x0D,   0x20,   0x85,   0xA0,   0x1680, 0x2000, 0x2001, 0x2002, 0x2003,
    0x2004, 0x2005, 0x2006, 0x2007, 0x2008, 0x2009, 0x200A, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000};

// The UTF-8 of a white-space character.
std::string utf8(std::uint32_t cp) {
  std::string s;
  if (cp < 0x80) {
    s += static_cast<char>(cp);
  } else if (cp < 0x800) {
    s += static_cast<char>(0xC0 | (cp >> 6));
    s += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    s += static_cast<char>(0xE0 | (cp >> 12));
    s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (cp & 0x3F));
  }
  return s;
}

// The length of the white-space character `text` begins (or ends) with, 0
// when there is none.
std::size_t white_prefix(std::string_view text) {
  for (std::uint32_t cp : kWhiteSpace)
    if (text.starts_with(utf8(cp))) return utf8(cp).size();
  return 0;
}
std::size_t white_suffix(std::string_view text) {
  for (std::uint32_t cp : kWhiteSpace)
    if (text.ends_with(utf8(cp))) return utf8(cp).size();
  return 0;
}

std::string_view reference_trim(std::string_view text) {
  while (std::size_t n = white_prefix(text)) text.remove_prefix(n);
  while (std::size_t n = white_suffix(text)) text.remove_suffix(n);
  return text;
}

bool is_ascii(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

void check_trim(std::string_view input) {
  const std::string_view trimmed = velmora::text::trim_white_space(input);
  VELMORA_FUZZ_CHECK(trimmed.data() >= input.data() && trimmed.data() + trimmed.size() <= input.data() + input.size(),
                     "trimming " + escaped(input) + " gave text outside it");
  const std::string_view expected = reference_trim(input);
  VELMORA_FUZZ_CHECK(trimmed.data() == expected.data() && trimmed.size() == expected.size(),
                     "trimming " + escaped(input) + " gave " + escaped(trimmed) + ", expected " + escaped(expected));
  const std::string_view twice = velmora::text::trim_white_space(trimmed);
  VELMORA_FUZZ_CHECK(twice.data() == trimmed.data() && twice.size() == trimmed.size(),
                     "trimming " + escaped(trimmed) + " again gave " + escaped(twice));
}

void check_fold(std::string_view input) {
  const std::string folded = velmora::text::fold_case(input);
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(folded.data());
  VELMORA_FUZZ_CHECK(u8_check(bytes, folded.size()) == nullptr,
                     "folding " + escaped(input) + " gave ill-formed UTF-8 " + escaped(folded));
  VELMORA_FUZZ_CHECK(velmora::text::fold_case(folded) == folded,
                     "folding " + escaped(input) + " gave " + escaped(folded) + ", which folds further");
  if (is_ascii(input)) {
    std::string lower(input);
    for (char& c : lower)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    VELMORA_FUZZ_CHECK(folded == lower, "folding ASCII " + escaped(input) + " gave " + escaped(folded));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input = velmora::fuzz::as_text(data, size);
  check_trim(input);
  check_fold(input);
  return 0;
}
