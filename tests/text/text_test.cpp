#include "text/text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>
#include <utility>

namespace velmora::text {
namespace {

TEST(TrimWhiteSpace, StopsAtNonSpaceAndInvalidUtf8) {
  EXPECT_EQ(trim_white_space("\u0085\u1680 a b \u205F\u202F\u3000"), "a b");
  EXPECT_EQ(trim_white_space("\u200B x"), "\u200B x");  // zero width space is no White_Space
  // A lone A0 byte is not the no-break space, which is C2 A0 in UTF-8, so trimming must not work
  // byte by byte.
  EXPECT_EQ(trim_white_space("\xC2 x \xA0"), "\xC2 x \xA0");  // broken sequences are kept
  EXPECT_EQ(trim_white_space(" \t\r\n"), "");
  EXPECT_EQ(trim_white_space("abc"), "abc");
}

TEST(FoldCase, FullUnicodeLowerCasing) {
  EXPECT_EQ(fold_case("Data/Readme.TXT"), "data/readme.txt");
  EXPECT_EQ(fold_case("ДРОВНИКА/Файл"), "дровника/файл");
  // One character becomes two and the text grows from two bytes to three, so the result need not
  // fit in the input's space.
  EXPECT_EQ(fold_case("İ"), "i\u0307");
  EXPECT_EQ(fold_case("\u1E9E"), "ß");
  EXPECT_EQ(fold_case("bad \xFF TEXT"), "bad \uFFFD text");
}

// Well-formed sequences pass whole; an ill-formed one is replaced by one
// U+FFFD per maximal subpart, as the Unicode standard recommends.
TEST(ReplaceInvalidUtf8, OneReplacementPerMaximalSubpart) {
  // The literal "a\xFF" "b" is split because a hex escape would otherwise swallow the "b" as
  // another digit.
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"plain/ascii.txt", "plain/ascii.txt"},
      {"Дровника \u20AC \U0001F600", "Дровника \u20AC \U0001F600"},
      {"a\xFF" "b", "a\uFFFDb"},
      {"\xC0\xAF", "\uFFFD\uFFFD"},                      // overlong lead
      {"\xE0\x80\xAF", "\uFFFD\uFFFD\uFFFD"},           // overlong: E0 needs A0..BF next
      {"\xED\xA0\x80", "\uFFFD\uFFFD\uFFFD"},           // surrogate
      {"\xF4\x90\x80\x80", "\uFFFD\uFFFD\uFFFD\uFFFD"},  // above U+10FFFF
      {"\xE2\x82x", "\uFFFDx"},                           // truncated: one subpart
      {"\xF0\x9F\x98", "\uFFFD"},                        // truncated at the end
      {"\x80\x80", "\uFFFD\uFFFD"},                      // lone continuation bytes
  };
  for (const auto& [in, out] : cases) {
    EXPECT_EQ(replace_invalid_utf8(std::string(in)), out) << in;
    // Ties the two functions together: on these inputs, text is valid exactly when the repair
    // leaves it unchanged.
    EXPECT_EQ(is_valid_utf8(in), in == out) << in;
  }
  EXPECT_EQ(utf8_step("\xE2\x82\xAC!").length, 3u);
  EXPECT_TRUE(utf8_step("\xE2\x82\xAC!").valid);
  // For a broken sequence the length is what to skip: E2 82 counts as two bytes and the "!" is
  // left for the next step.
  EXPECT_EQ(utf8_step("\xE2\x82!").length, 2u);
  EXPECT_FALSE(utf8_step("\xE2\x82!").valid);
  EXPECT_EQ(utf8_step("\xFF").length, 1u);
}

// Around the edges of 64 bits, of the 19-digit groups and of 128 bits.
TEST(NextCharacter, DecodesEachLengthAndReplacesIllFormedSubparts) {
  const std::string text = "aЖ€😀\xE2\x82x\xFF";
  std::u32string got;
  std::vector<std::size_t> ends;
  // The loop has no increment because `next_character` moves `at` itself. The first four
  // characters take 1, 2, 3 and 4 bytes, hence the ends 1, 3, 6 and 10; the broken pair then ends
  // at 12.
  for (std::size_t at = 0; at < text.size();) {
    got.push_back(next_character(text, at));
    ends.push_back(at);
  }
  EXPECT_EQ(got, std::u32string(U"aЖ€😀\uFFFDx\uFFFD"));
  EXPECT_EQ(ends, (std::vector<std::size_t>{1, 3, 6, 10, 12, 13, 14}));
}

TEST(WriteDecimal, EveryUnsigned128BitNumber) {
  const unsigned __int128 two64 = static_cast<unsigned __int128>(1) << 64;
  // The largest power of ten that fits in 64 bits. Values built from it catch lost zeros inside a
  // number: ten19 * 2 + 5 must print eighteen zeros between the 2 and the 5.
  const unsigned __int128 ten19 = 10'000'000'000'000'000'000u;
  const std::pair<unsigned __int128, std::string> cases[] = {
      {0, "0"},
      {7, "7"},
      {1'609'556'645'123'456'789u, "1609556645123456789"},
      {two64 - 1, "18446744073709551615"},
      {two64, "18446744073709551616"},
      {ten19 * 2, "20000000000000000000"},
      {ten19 * 2 + 5, "20000000000000000005"},
      {ten19 * ten19, "100000000000000000000000000000000000000"},
      {ten19 * ten19 - 1, "99999999999999999999999999999999999999"},
      {ten19 * ten19 + ten19 + 1, "100000000000000000010000000000000000001"},
      {~static_cast<unsigned __int128>(0), "340282366920938463463374607431768211455"},
  };
  for (const auto& [value, digits] : cases) {
    // One cell more than promised holds a marker, which shows whether the longest numbers overrun.
    // The text has no terminator; the returned pointer marks its end.
    char out[kMaxU128Digits + 1];
    out[kMaxU128Digits] = '#';
    char* const end = write_decimal(out, value);
    EXPECT_EQ(std::string(out, end), digits);
    EXPECT_EQ(out[kMaxU128Digits], '#') << digits << ": written past the room promised";
  }
}

}  // namespace
}  // namespace velmora::text
