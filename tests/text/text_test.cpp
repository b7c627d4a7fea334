#include "text/text.h"

#include <gtest/gtest.h>

namespace velmora::text {
namespace {

TEST(TrimWhiteSpace, StopsAtNonSpaceAndInvalidUtf8) {
  EXPECT_EQ(trim_white_space("\u0085\u1680 a b \u205F\u202F\u3000"), "a b");
  EXPECT_EQ(trim_white_space("\u200B x"), "\u200B x");  // zero width space is no White_Space
  EXPECT_EQ(trim_white_space("\xC2 x \xA0"), "\xC2 x \xA0");  // broken sequences are kept
  EXPECT_EQ(trim_white_space(" \t\r\n"), "");
  EXPECT_EQ(trim_white_space("abc"), "abc");
}

TEST(FoldCase, FullUnicodeLowerCasing) {
  EXPECT_EQ(fold_case("Data/Readme.TXT"), "data/readme.txt");
  EXPECT_EQ(fold_case("ДРОВНИКА/Файл"), "дровника/файл");
  EXPECT_EQ(fold_case("İ"), "i\u0307");
  EXPECT_EQ(fold_case("\u1E9E"), "ß");
  EXPECT_EQ(fold_case("bad \xFF TEXT"), "bad \uFFFD text");
}

}  // namespace
}  // namespace velmora::text
