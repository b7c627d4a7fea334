#include "api/address.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "api/client.h"

namespace velmora::api {
namespace {

const std::string kExampleMessage = "Некорректный адрес. Пример: https://launcher.example.com/";
const std::string kSchemeMessage = "Адрес должен начинаться с http:// или https://";
const std::string kQueryMessage = "Адрес не должен содержать «?» или «#»";

struct NormalizeCase {
  std::string input;
  std::string expected;  // canonical text, or the message
  bool ok;
};

TEST(NormalizeApiBase, CanonicalFormsAndMessages) {
  const NormalizeCase cases[] = {
      {"  HTTPS://Launcher.Velmora.GAMES:443  ", "https://launcher.velmora.games/", true},
      {"http://Host.Example:80", "http://host.example/", true},
      {"http://host.example:8080", "http://host.example:8080/", true},
      {"https://host.example/api/launcher", "https://host.example/api/launcher/", true},
      {"https://host.example/api/", "https://host.example/api/", true},
      {"https://host.example/a b", "https://host.example/a%20b/", true},
      {"https://user:pa ss@host.example", "https://user:pa%20ss@host.example/", true},
      {"https://Пример.рф", "https://xn--e1afmkfd.xn--p1ai/", true},
      // Unicode white space (no-break space, ideographic space, em space).
      {"\u00A0\u3000https://host.example\u2003\n\t", "https://host.example/", true},
      {"launcher.velmora.games", kExampleMessage, false},
      {"127.0.0.1:8080", kExampleMessage, false},
      {"", kExampleMessage, false},
      {" \u2028 ", kExampleMessage, false},
      {"http://", kExampleMessage, false},
      {"localhost:8080", kSchemeMessage, false},
      {"ftp://files.example/", kSchemeMessage, false},
      {"file:///C:/games", kSchemeMessage, false},
      {"https://host.example/?", kQueryMessage, false},
      {"https://host.example/#", kQueryMessage, false},
      {"https://host.example/api?key=1", kQueryMessage, false},
  };
  for (const auto& c : cases) {
    auto result = normalize_api_base(c.input);
    if (c.ok) {
      ASSERT_TRUE(result) << c.input << ": " << result.error();
      EXPECT_EQ(*result, c.expected) << c.input;
    } else {
      ASSERT_FALSE(result) << c.input << " gave " << *result;
      EXPECT_EQ(result.error(), c.expected) << c.input;
    }
  }
}

struct LinkCase {
  std::string link;
  std::string expected;  // resolved address, or the user text of the error
  bool ok;
};

void check_links(const std::vector<LinkCase>& cases, const std::function<Result<url::Url>(std::string_view)>& resolve) {
  for (const auto& c : cases) {
    auto result = resolve(c.link);
    if (c.ok) {
      ASSERT_TRUE(result) << c.link << ": " << result.error().text();
      EXPECT_EQ(result->href(), c.expected) << c.link;
    } else {
      ASSERT_FALSE(result) << c.link << " gave " << result->href();
      EXPECT_EQ(result.error().kind(), LauncherError::Kind::BadResponse) << c.link;
      EXPECT_EQ(result.error().text(), c.expected) << c.link;
    }
  }
}

TEST(ApiClientUrl, ResolvesPathsAndLinksBelowTheBase) {
  auto client = ApiClient::create(" https://Host.Example/base ");
  ASSERT_TRUE(client) << client.error().text();
  EXPECT_EQ(client->base().href(), "https://host.example/base/");
  check_links(
      {
          {"api/v1/status", "https://host.example/base/api/v1/status", true},
          {"/api/v1/status", "https://host.example/base/api/v1/status", true},
          {"//api/v1/status", "https://host.example/base/api/v1/status", true},
          {"//other.example/x.bin", "https://host.example/base/other.example/x.bin", true},
          {"https://cdn.example/f.bin", "https://cdn.example/f.bin", true},
          {"HTTP://Other.Example/x", "http://other.example/x", true},
          {" \u00A0files/a b.bin\t", "https://host.example/base/files/a%20b.bin", true},
          {"file:///etc/passwd", "Некорректный ответ сервера: недопустимая ссылка «file:///etc/passwd»", false},
          {" ftp://mirror.example/x ", "Некорректный ответ сервера: недопустимая ссылка «ftp://mirror.example/x»",
           false},
          {"http://exa mple.com/", "Некорректный ответ сервера: некорректная ссылка «http://exa mple.com/»", false},
          {"https://[::1", "Некорректный ответ сервера: некорректная ссылка «https://[::1»", false},
      },
      [&](std::string_view link) { return client->url(link); });
}

// However a link mixes "/", "\" and the controls the URL parser drops
// before its first name, it stays below the base: the parser reads "\" as
// "/" in http and https addresses, so "\\other.example" would otherwise
// name another host.
TEST(ResolveLink, LeadingSlashesAndBackslashesNeverLeaveTheBase) {
  struct Case {
    std::string link;
    std::string resolved;
  };
  const std::string below = "https://host.example/base/";
  const Case cases[] = {
      {"\\\\other.example\\x.bin", below + "other.example/x.bin"},
      {"\\other.example\\x.bin", below + "other.example/x.bin"},
      {"\\\\\\\\other.example/x.bin", below + "other.example/x.bin"},
      {"/\\other.example/x.bin", below + "other.example/x.bin"},
      {"\\/other.example/x.bin", below + "other.example/x.bin"},
      {"/\\/\\other.example/x.bin", below + "other.example/x.bin"},
      {"\\\\me@other.example/x.bin", below + "me@other.example/x.bin"},
      {"/\t/other.example/x.bin", below + "other.example/x.bin"},
      {"\\\n\\other.example/x.bin", below + "other.example/x.bin"},
      {"/\r\n/other.example/x.bin", below + "other.example/x.bin"},
      {"/\x01//other.example/x.bin", below + "other.example/x.bin"},
      {" / \\ other.example/x.bin ", below + "other.example/x.bin"},
      {"/https://other.example/x.bin", below + "https://other.example/x.bin"},
      {"\\https:\\\\other.example\\x.bin", below + "https://other.example/x.bin"},
      {"\\files\\a.bin", below + "files/a.bin"},
      {"\\", below},
  };
  auto client = ApiClient::create("https://host.example/base/");
  ASSERT_TRUE(client) << client.error().text();
  const url::Url& base = client->base();
  const LinkResolver resolver(base);
  for (const auto& c : cases) {
    auto direct = resolve_link(base, c.link);
    ASSERT_TRUE(direct) << "«" << c.link << "»: " << direct.error().text();
    EXPECT_EQ(direct->href(), c.resolved) << "«" << c.link << "»";
    EXPECT_EQ(resolver.href(c.link).value_or("<error>"), c.resolved) << "«" << c.link << "»";
    auto with_base = resolve_link_with_base("https://a.example/", "https://host.example/base", c.link);
    EXPECT_EQ(with_base ? with_base->href() : "<error>", c.resolved) << "«" << c.link << "»";
  }
}

TEST(ResolveLinkWithBase, PrefersTheGivenBaseAndChecksOnlyTheResult) {
  auto with = [](std::string fallback, std::optional<std::string> base) {
    return [=](std::string_view link) { return resolve_link_with_base(fallback, base, link); };
  };
  check_links({{"packs/p1.part", "https://a.example/api/packs/p1.part", true}},
              with("https://a.example/api", std::nullopt));
  check_links({{"p1.part", "https://cdn.example/packs/p1.part", true},
               {"/p1.part", "https://cdn.example/packs/p1.part", true}},
              with("https://a.example/", " https://cdn.example/packs "));
  // The base may have any scheme; only the result must be http or https.
  check_links({{"https://cdn.example/x", "https://cdn.example/x", true},
               {"x.bin", "Некорректный ответ сервера: недопустимая ссылка «x.bin»", false}},
              with("https://a.example/", "ftp://mirror.example/dir"));
  check_links({{"x.bin", "Некорректный ответ сервера: некорректный адрес «not a base/»", false}},
              with("https://a.example/", " not a base "));
}

// The resolver's short way for plain relative links must agree with
// resolve_link on every link, on bases that allow it and on bases that do
// not (where everything is parsed).
TEST(LinkResolver, AgreesWithResolveLinkOnEveryLinkAndBase) {
  const std::vector<std::string> bases = {
      "https://host.example/base/",
      "http://127.0.0.1:9/",
      "https://user:pw@host.example:8443/a/b/",
      "https://host.example/dir/?q=1",
      "https://host.example/dir/#top",
      "https://host.example/dir/file",
      "ftp://mirror.example/dir/",
      "file:///srv/files/",
  };
  const std::vector<std::string> links = {
      "files/a.bin", "/files/a.bin", "///files/a.bin", "Data/Pack_0A/Tile_00042.Dds", "x@y/~z/(1),+!$&'*;=",
      "//other.example/x", "a//b", "a/b/", "a/./b", "a/../b", ".", "..", "./x", "../x", "...", ".a/..b", "",
      "/", "  files/x  ", "\u00A0files/a b.bin\t", "files/a\tb", "files/a b", "files/a%2e/b", "files/%2E%2E/x",
      "%41", "files/a?b", "files/a#b", "?q", "#f", "a\\b", "http", "a:b", "C:/x", "http://other.example/x",
      "HTTPS://X.Example/y", "https://[::1", "mailto:x", "file:///etc/passwd", "ftp://x/", "files/ä", "Ф/ы",
      "a`b", "a{b}", "a^b", "a|b", "a\"b", "a<b>", "\\\\other.example\\x", "\\x.bin", "/\\x.bin", "\\/x",
      "/\t/other.example/x", "\\ files/a.bin"};
  // Absolute links that begin with the base's own text, as a server that
  // writes full links sends them, followed by each link above.
  auto below = [](const url::Url& base, const std::vector<std::string>& tails) {
    std::vector<std::string> out;
    for (const std::string& tail : tails) {
      out.push_back(base.href() + tail);
      out.push_back("  " + base.href() + tail + "\t");
    }
    out.push_back(base.href());
    return out;
  };
  for (const std::string& base_text : bases) {
    auto base = url::parse(base_text);
    ASSERT_TRUE(base) << base_text;
    const LinkResolver resolver(*base);
    std::vector<std::string> all = links;
    for (std::string& link : below(*base, links)) all.push_back(std::move(link));
    for (const std::string& link : all) {
      auto expected = resolve_link(*base, link);
      auto got = resolver.href(link);
      ASSERT_EQ(got.has_value(), expected.has_value()) << base_text << " + «" << link << "»";
      if (expected) {
        EXPECT_EQ(*got, expected->href()) << base_text << " + «" << link << "»";
      } else {
        EXPECT_EQ(got.error().kind(), expected.error().kind()) << base_text << " + «" << link << "»";
        EXPECT_EQ(got.error().text(), expected.error().text()) << base_text << " + «" << link << "»";
      }
    }
  }
}

TEST(LinkResolver, AddressesTooLongToRequestAreRefusedBothWays) {
  auto base = url::parse("https://host.example/base/");
  ASSERT_TRUE(base);
  const LinkResolver resolver(*base);
  const std::size_t room = kMaxLinkLength - base->href().size();
  const std::string longest = "x/" + std::string(room - 2, 'a');
  EXPECT_TRUE(resolve_link(*base, longest));
  EXPECT_TRUE(resolver.href(longest));
  EXPECT_TRUE(resolver.check(longest));
  const std::string text =
      "Некорректный ответ сервера: слишком длинная ссылка (" + std::to_string(kMaxLinkLength + 1) + " байт)";
  for (const std::string& link :
       {std::string(room + 1, 'a'), "%" + std::string(room, 'a'), base->href() + std::string(room + 1, 'a')}) {
    auto resolved = resolve_link(*base, link);
    ASSERT_FALSE(resolved);
    EXPECT_EQ(resolved.error().text(), text);
    EXPECT_EQ(resolver.href(link).error().text(), text);
    EXPECT_EQ(resolver.check(link).error().text(), text);
  }
}

TEST(PathLink, NamesExactlyTheFileBelowTheBase) {
  const std::pair<std::string, std::string> cases[] = {
      {"data/a#1.txt", "data/a%231.txt"},
      {"100%25.txt", "100%2525.txt"},
      {"a?b/c", "a%3Fb/c"},
      {"x y ü.txt", "x%20y%20%C3%BC.txt"},
      {"b[1]^`{}.txt", "b%5B1%5D%5E%60%7B%7D.txt"},
      {"Data/Pack_0A/Tile-00042.Dds", "Data/Pack_0A/Tile-00042.Dds"},
      {"a@c/d!$&'()*+,;=~.e", "a@c/d!$&'()*+,;=~.e"},
      {"a:b/c:d", "a%3Ab/c%3Ad"},
  };
  for (const auto& [path, link] : cases) {
    EXPECT_EQ(path_link(path), link) << path;
    // Resolved below a base, the link keeps every byte of the name.
    auto resolved = resolve_link_with_base("https://cdn.example/files", std::nullopt, path_link(path));
    ASSERT_TRUE(resolved) << path;
    EXPECT_EQ(resolved->href(), "https://cdn.example/files/" + link);
  }
}

TEST(ApiClientCreate, RejectsBadAddressesWithOther) {
  auto bad = ApiClient::create("ftp://host.example/");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind(), LauncherError::Kind::Other);
  EXPECT_EQ(bad.error().text(), kSchemeMessage);
  auto missing = ApiClient::create("host.example");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(), kExampleMessage);
}

}  // namespace
}  // namespace velmora::api
