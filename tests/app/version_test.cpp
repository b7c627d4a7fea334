/*
 * Checks how version texts become comparable numbers and which releases count as an update. Tables
 * of inputs drive parse_version() and is_valid_release(), with nullopt standing for a rejected
 * text. The ordering checks then compare parsed results directly. The tables use EXPECT, so one
 * failing row does not hide the rows after it.
 */
#include "ui/app/version.h"

#include <gtest/gtest.h>

#include <string>

namespace velmora::ui {
namespace {

struct VersionCase {
  std::string text;
  std::optional<Version> expected;
};

TEST(ParseVersion, ReadsUpToThreeNumbersAndRejectsEverythingElse) {
  // Outer whitespace and any run of leading v or V are dropped, missing numbers become 0, and a
  // suffix is cut off, dots included: "1.2.3+build.7" gives 1.2.3. Each number must fit 64 bits,
  // so 18446744073709551615 passes and one more is rejected instead of wrapping to 0.
  const VersionCase cases[] = {
      {"1.0.0", Version{1, 0, 0}},
      {"V2.5.0-beta", Version{2, 5, 0}},
      {"v2.5.0-beta", Version{2, 5, 0}},
      {"vV3.1", Version{3, 1, 0}},
      {" 1.10 ", Version{1, 10, 0}},
      {"2", Version{2, 0, 0}},
      {"2.1", Version{2, 1, 0}},
      {"1.2.3+build.7", Version{1, 2, 3}},
      {"1.2.3 final", Version{1, 2, 3}},
      {"\t1.2.3\n", Version{1, 2, 3}},
      {"007.01.0", Version{7, 1, 0}},
      {"18446744073709551615.0.1", Version{18446744073709551615ull, 0, 1}},
      {"1.2.3.4", std::nullopt},
      {"1..2", std::nullopt},
      {"1.x", std::nullopt},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"v", std::nullopt},
      {"1.", std::nullopt},
      {".1", std::nullopt},
      {"-1.0", std::nullopt},
      {"1.+2", std::nullopt},
      {"18446744073709551616", std::nullopt},
      {"1.99999999999999999999", std::nullopt},
      {"１.2", std::nullopt},  // a full-width digit is no digit
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_version(c.text), c.expected) << "\"" << c.text << "\"";
  }
}

TEST(ParseVersion, ComparesMajorThenMinorThenPatch) {
  // Parts compare as numbers: as text "1.10.0" would sort before "1.9.9".
  EXPECT_LT(*parse_version("1.9.9"), *parse_version("1.10.0"));
  EXPECT_LT(*parse_version("1.0.9"), *parse_version("1.1"));
  EXPECT_LT(*parse_version("0.99.99"), *parse_version("1"));
  EXPECT_EQ(*parse_version("v1"), *parse_version("1.0.0"));
}

TEST(IsValidRelease, NeedsANewerVersionALinkAndA64DigitHexDigest) {
  const std::string digest(64, 'a');
  struct Case {
    api::LauncherInfo release;
    bool valid;
    const char* why;
  };
  // The running version is 1.0.0 here, so an equal release is refused. The "inner blank" digest is
  // 32 + 1 + 31 = 64 characters long, so its length is right and only the character check can
  // reject it.
  const Case cases[] = {
      {{"1.0.1", "https://x/l.exe", digest, false}, true, "newer patch"},
      {{"v2.0.0-rc1", "https://x/l.exe", digest, true}, true, "prefix and suffix"},
      {{"1.0.0", "https://x/l.exe", digest, false}, false, "same version"},
      {{"0.9.9", "https://x/l.exe", digest, false}, false, "older"},
      {{"1.0.0.1", "https://x/l.exe", digest, false}, false, "not a version"},
      {{"1.1", "   ", digest, false}, false, "blank link"},
      {{"1.1", "", digest, false}, false, "empty link"},
      {{"1.1", "u", " " + std::string(64, 'F') + "\n", false}, true, "digest trimmed, upper case"},
      {{"1.1", "u", "0123456789abcdefABCDEF" + std::string(42, '0'), false}, true, "mixed hex"},
      {{"1.1", "u", std::string(63, 'a'), false}, false, "63 digits"},
      {{"1.1", "u", std::string(65, 'a'), false}, false, "65 digits"},
      {{"1.1", "u", std::string(63, 'a') + "g", false}, false, "not hex"},
      {{"1.1", "u", std::string(32, 'a') + " " + std::string(31, 'a'), false}, false, "inner blank"},
  };
  for (const auto& c : cases) EXPECT_EQ(is_valid_release(c.release, kLauncherVersion), c.valid) << c.why;
  // The release itself is valid here, so only the unreadable own version can cause the refusal.
  EXPECT_FALSE(is_valid_release({"1.1", "u", digest, false}, "garbage")) << "own version must parse";
}

}  // namespace
}  // namespace velmora::ui
