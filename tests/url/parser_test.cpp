// Cases the launcher relies on directly (server addresses, loop-back
// detection, link resolution), plus the parts of the parser the conformance
// data does not reach: strict domain to ASCII, long Punycode labels and
// invalid UTF-8 input.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "url/url.h"

namespace velmora::url {
namespace {

struct HrefCase {
  const char* input;
  const char* base;      // nullptr: no base
  const char* expected;  // nullptr: must fail
};

class ParseHref : public ::testing::TestWithParam<HrefCase> {};

TEST_P(ParseHref, SerialisesAsExpected) {
  const HrefCase& c = GetParam();
  std::optional<Url> base;
  if (c.base != nullptr) {
    auto parsed = parse(c.base);
    ASSERT_TRUE(parsed.has_value()) << parsed.error();
    base = *parsed;
  }
  const auto url = parse(c.input, base ? &*base : nullptr);
  if (c.expected == nullptr) {
    EXPECT_FALSE(url.has_value()) << "parsed as " << url->href();
  } else {
    ASSERT_TRUE(url.has_value()) << url.error();
    EXPECT_EQ(url->href(), c.expected);
  }
}

INSTANTIATE_TEST_SUITE_P(
    LauncherAddresses, ParseHref,
    ::testing::Values(
        HrefCase{"HTTPS://Example.COM:443", nullptr, "https://example.com/"},
        HrefCase{"https://example.com:8443/api", nullptr, "https://example.com:8443/api"},
        HrefCase{"http://[::1]:80/", nullptr, "http://[::1]/"},
        HrefCase{"127.0.0.1:8080", nullptr, nullptr},
        HrefCase{"example.com", nullptr, nullptr},
        HrefCase{"localhost:8080", nullptr, "localhost:8080"},
        HrefCase{"http://127.1/", nullptr, "http://127.0.0.1/"},
        HrefCase{"http://0x7f.0.0.1/", nullptr, "http://127.0.0.1/"},
        HrefCase{"http://1.2.3.4.5/", nullptr, nullptr},
        HrefCase{"http://h:65536/", nullptr, nullptr},
        HrefCase{"http://h:0065535/", nullptr, "http://h:65535/"},
        HrefCase{"http://h:8o/", nullptr, nullptr},
        HrefCase{"https:", nullptr, nullptr},
        HrefCase{"//other/x", "https://h/base/", "https://other/x"},
        HrefCase{"files/a.zip", "https://h/base/", "https://h/base/files/a.zip"},
        HrefCase{"../x", "https://h/base/dir/", "https://h/base/x"},
        HrefCase{"/root", "https://h:8443/base/", "https://h:8443/root"},
        HrefCase{"?q=1", "https://h/base/page", "https://h/base/page?q=1"},
        HrefCase{"https://cdn.example/file", "https://h/base/", "https://cdn.example/file"},
        HrefCase{"http://h/a/./b/%2E%2e/c", nullptr, "http://h/a/c"},
        HrefCase{"http://h\\a\\b", nullptr, "http://h/a/b"},
        HrefCase{"  http://h/a\tb\n  ", nullptr, "http://h/ab"},
        HrefCase{"http://h/a b?c d#e f", nullptr, "http://h/a%20b?c%20d#e%20f"},
        HrefCase{"file:///C|/dir/../x", nullptr, "file:///C:/x"},
        HrefCase{"http://Bücher.example/", nullptr, "http://xn--bcher-kva.example/"},
        // Invalid UTF-8 stands for U+FFFD, as in a decoded Unicode string.
        HrefCase{"http://h/\xff", nullptr, "http://h/%EF%BF%BD"},
        HrefCase{"http://\xff/", nullptr, nullptr}));

TEST(UrlComponents, DefaultPortIsDroppedAndHostLowerCased) {
  const auto url = parse("HTTPS://Example.COM:443");
  ASSERT_TRUE(url.has_value()) << url.error();
  EXPECT_EQ(url->scheme(), "https");
  EXPECT_TRUE(url->is_special());
  EXPECT_EQ(url->host(), "example.com");
  EXPECT_EQ(url->port(), std::nullopt);
  EXPECT_EQ(url->path(), "/");
}

TEST(UrlComponents, LoopbackHostsAsTheParserYieldsThem) {
  const auto ipv6 = parse("http://[::1]:80/");
  ASSERT_TRUE(ipv6.has_value()) << ipv6.error();
  EXPECT_EQ(ipv6->host(), "[::1]");
  EXPECT_EQ(ipv6->port(), std::nullopt);

  const auto ipv6_port = parse("http://[0:0::1]:8080/");
  ASSERT_TRUE(ipv6_port.has_value()) << ipv6_port.error();
  EXPECT_EQ(ipv6_port->host(), "[::1]");
  EXPECT_EQ(ipv6_port->port(), 8080);

  const auto name = parse("http://LOCALHOST/");
  ASSERT_TRUE(name.has_value()) << name.error();
  EXPECT_EQ(name->host(), "localhost");
}

TEST(UrlComponents, HostAndPortLikeTextIsASchemeWithAnOpaquePath) {
  const auto url = parse("localhost:8080");
  ASSERT_TRUE(url.has_value()) << url.error();
  EXPECT_EQ(url->scheme(), "localhost");
  EXPECT_FALSE(url->is_special());
  EXPECT_EQ(url->host(), std::nullopt);
  EXPECT_EQ(url->path(), "8080");
}

TEST(UrlComponents, EmptyQueryAndFragmentDifferFromAbsentOnes) {
  const auto plain = parse("http://a/");
  const auto query = parse("http://a/?");
  const auto fragment = parse("http://a/#");
  ASSERT_TRUE(plain && query && fragment);
  EXPECT_EQ(plain->query(), std::nullopt);
  EXPECT_EQ(plain->fragment(), std::nullopt);
  EXPECT_EQ(query->query(), "");
  EXPECT_EQ(query->href(), "http://a/?");
  EXPECT_EQ(fragment->fragment(), "");
  EXPECT_EQ(fragment->href(), "http://a/#");
}

TEST(UrlComponents, CredentialsArePercentEncodedAndCanBeDropped) {
  const auto url = parse("http://user:pa ss@h/");
  ASSERT_TRUE(url.has_value()) << url.error();
  EXPECT_EQ(url->username(), "user");
  EXPECT_EQ(url->password(), "pa%20ss");
  EXPECT_EQ(url->href(), "http://user:pa%20ss@h/");

  const Url bare = url->without_credentials();
  EXPECT_EQ(bare.username(), "");
  EXPECT_EQ(bare.password(), "");
  EXPECT_EQ(bare.href(), "http://h/");
}

TEST(HideCredentials, TakesUserAndPasswordOutOfEveryQuotedAddress) {
  struct Case {
    const char* text;
    const char* shown;
  };
  const Case cases[] = {
      {"wrong Content-Range when resuming http://alice:s3cret@host/files/a.bin",
       "wrong Content-Range when resuming http://host/files/a.bin"},
      // Quoted in a Russian message, twice, with and without a password.
      {"неверный Content-Range при докачке «https://bob@h:8443/a» и «http://u:p@x/»",
       "неверный Content-Range при докачке «https://h:8443/a» и «http://x/»"},
      // The user info runs to the last "@" of the authority.
      {"http://a@b:c@d@host/x?y@z#w@v", "http://host/x?y@z#w@v"},
      // The authority ends where the path, query or fragment begins, or at a
      // blank: an "@" after that is no user info.
      {"http://host/a@b", "http://host/a@b"},
      {"http://host?u@v", "http://host?u@v"},
      {"http://host#u@v", "http://host#u@v"},
      {"http://host then mail@example.com", "http://host then mail@example.com"},
      {"http://host\\u@v", "http://host\\u@v"},
      {"ftp://u:p@files/", "ftp://files/"},
      // An address that does not parse loses its user info all the same.
      {"некорректная ссылка «http://u:p@[::1/»", "некорректная ссылка «http://[::1/»"},
      {"http://:only-password@h/", "http://h/"},
      {"no address at all: user@example.com", "no address at all: user@example.com"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(hide_credentials(c.text), c.shown) << c.text;

  // What the parser serialises loses exactly what without_credentials drops.
  for (const char* input : {"http://us%20er:p'a@ss@h:81/a/b?c#d", "https://:pw@example.com", "http://u@h/"}) {
    const auto url = parse(input);
    ASSERT_TRUE(url.has_value()) << input;
    EXPECT_EQ(hide_credentials(url->href()), url->without_credentials().href()) << input;
  }
}

TEST(UrlComponents, NonSpecialSchemeKeepsOpaqueHostAndCase) {
  const auto url = parse("sc://Ho%2Fst:7/P");
  ASSERT_TRUE(url.has_value()) << url.error();
  EXPECT_FALSE(url->is_special());
  EXPECT_EQ(url->host(), "Ho%2Fst");
  EXPECT_EQ(url->port(), 7);
  EXPECT_EQ(url->path(), "/P");
}

struct DomainCase {
  const char* input;
  bool strict;
  const char* expected;  // nullptr: must fail
};

class DomainToAscii : public ::testing::TestWithParam<DomainCase> {};

TEST_P(DomainToAscii, ConvertsAsExpected) {
  const DomainCase& c = GetParam();
  const auto result = domain_to_ascii(c.input, c.strict);
  if (c.expected == nullptr) {
    EXPECT_FALSE(result.has_value()) << "gave " << *result;
  } else {
    ASSERT_TRUE(result.has_value()) << result.error();
    EXPECT_EQ(*result, c.expected);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DomainToAscii,
    ::testing::Values(
        DomainCase{"Example.COM", false, "example.com"},
        // Emoji are valid under UTS #46 although IDNA2008 disallows them.
        DomainCase{"\xf0\x9f\x92\xa9.la", false, "xn--ls8h.la"},
        // Non-transitional: sharp s is kept, not turned into "ss".
        DomainCase{"fa\xc3\x9f.de", false, "xn--fa-hia.de"},
        DomainCase{"XN--FA-HIA.de", false, "xn--fa-hia.de"},
        // Ideographic full stop separates labels.
        DomainCase{"a\xe3\x80\x82" "b", false, "a.b"},
        DomainCase{"a\xe2\x80\x8c" "b", false, nullptr},
        DomainCase{"xn--a", false, nullptr},
        DomainCase{"xn--ls8h-", false, nullptr},
        DomainCase{"", false, nullptr},
        DomainCase{"\xc2\xad", false, nullptr},
        // Hyphen rules, STD3 rules and DNS lengths only apply when strict.
        DomainCase{"-x-.example", false, "-x-.example"},
        DomainCase{"-x-.example", true, nullptr},
        DomainCase{"ab--c.example", true, nullptr},
        DomainCase{"a_b.example", false, "a_b.example"},
        DomainCase{"a_b.example", true, nullptr},
        DomainCase{"\xc3\xbc-\xc3\xbc.example", true, "xn----dhab.example"},
        DomainCase{"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa.com", true, nullptr},
        DomainCase{"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa.com", false,
                   "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa.com"},
        DomainCase{"example.com.", true, "example.com."}));

std::string utf8(char32_t c) {
  std::string out;
  if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
  } else {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
  }
  out += static_cast<char>(0x80 | (c & 0x3F));
  return out;
}

// Labels far longer than DNS allows still convert both ways (no length
// limit without strict checks), and decoding the Punycode form gives back
// the same label.
TEST(DomainToAscii, LongLabelsSurviveAPunycodeRoundTrip) {
  std::string label;
  for (char32_t i = 0; i < 6000; ++i) {
    if (i % 7 == 0) label += static_cast<char>('a' + i % 26);
    label += utf8(0x4E00 + (i * 7919) % 3000);  // repeated and distinct ideographs, out of order
    label += utf8(0xAC00 + i % 11);
  }
  const auto encoded = domain_to_ascii(label + ".example");
  ASSERT_TRUE(encoded.has_value()) << encoded.error();
  ASSERT_EQ(encoded->rfind("xn--", 0), 0u);

  const auto decoded_again = domain_to_ascii(*encoded);
  ASSERT_TRUE(decoded_again.has_value()) << decoded_again.error();
  EXPECT_EQ(*decoded_again, *encoded);

  // Changing one code point changes the encoding.
  const auto other = domain_to_ascii(label + utf8(0x4E01) + ".example");
  ASSERT_TRUE(other.has_value()) << other.error();
  EXPECT_NE(*other, *encoded);
}

}  // namespace
}  // namespace velmora::url
