/*
 * Feeds JSON literals to decode<T>() and checks the record that comes back, or that decoding
 * fails. The cases fix how strict the decoder is: absent keys take defaults and unknown keys are
 * skipped, but a wrong type, a repeated key or anything but white space after the value rejects
 * the whole text. A failure carries a LauncherError whose text can name the offending key. The
 * last test goes the other way and compares the output of json::write() byte for byte. No state
 * passes between tests, so they can run in any order.
 */
#include "api/records.h"

#include <gtest/gtest.h>

namespace velmora::api {
namespace {

using namespace std::string_view_literals;

TEST(StatusRecord, ReadsEveryFieldWithServerKeys) {
  // The player count 4294967295 is the largest 32-bit unsigned value and must pass; 4294967296,
  // one more, is among the rejected replies below.
  auto status = decode<Status>(R"({"project":"VELMORA","gameVersion":"0.8.2","motd":"hi",
      "servers":[{"id":"de","name":"Германия","login":"de.example:2106","online":true,"players":4294967295,
                  "inBattle":7}],
      "launcher":{"latest":"1.1.0","url":"files/l.exe","sha256":"ab","required":true}})");
  // The text after << is evaluated only when the assertion fails, so error() is called only on a
  // result that holds no value.
  ASSERT_TRUE(status) << status.error().text();
  EXPECT_EQ(status->project, "VELMORA");
  EXPECT_EQ(status->game_version, "0.8.2");
  EXPECT_EQ(status->motd, "hi");
  ASSERT_EQ(status->servers.size(), 1u);
  EXPECT_EQ(status->servers[0], (ServerInfo{"de", "Германия", "de.example:2106", true, 4294967295u, 7}));
  ASSERT_TRUE(status->launcher);
  EXPECT_EQ(*status->launcher, (LauncherInfo{"1.1.0", "files/l.exe", "ab", true}));
}

TEST(StatusRecord, EmptyObjectAndNullLauncherGiveDefaults) {
  // An empty array passes too: a record can also be read by position, and no elements means that
  // each field keeps its default.
  for (const char* text : {"{}", R"( {"launcher": null} )", "[]"}) {
    auto status = decode<Status>(text);
    ASSERT_TRUE(status) << text << ": " << status.error().text();
    EXPECT_EQ(*status, Status{}) << text;
  }
  // An extra key with a nested value is skipped.
  auto extra = decode<Status>(R"({"motd":"m","extra":{"deep":[1,{"x":null}]},"servers":[{"more":{}}]})");
  ASSERT_TRUE(extra) << extra.error().text();
  EXPECT_EQ(extra->motd, "m");
  ASSERT_EQ(extra->servers.size(), 1u);
  EXPECT_EQ(extra->servers[0], ServerInfo{});
}

TEST(StatusRecord, RejectsTheWholeReply) {
  // The entries with \0 need the sv suffix. Built from a plain pointer, a view would end at the
  // first NUL, so "{}\0zzz" would shrink to the valid "{}" instead of six characters with junk
  // after the object.
  const std::string_view bad[] = {
      R"({"servers":[{"players":-1}]})",
      R"({"servers":[{"players":1.5}]})",
      R"({"servers":[{"players":"3"}]})",
      R"({"servers":[{"players":4294967296}]})",
      R"({"servers":[{"online":1}]})",
      R"({"motd":null})",
      R"({"motd":"a","motd":"b"})",
      R"({} {})",
      R"({}x)",
      "{}\0zzz"sv,
      "{\"motd\":\"m\"}\0"sv,
      "\xEF\xBB\xBF{}",
      "",
      R"({"launcher":{"required":"yes"}})",
  };
  for (std::string_view text : bad) {
    auto status = decode<Status>(text);
    // PrintToString shows NUL and other control bytes as escapes, which plain streaming would lose
    // in the failure message.
    ASSERT_FALSE(status) << ::testing::PrintToString(std::string(text));
    EXPECT_EQ(status.error().kind(), LauncherError::Kind::BadResponse) << text;
    EXPECT_TRUE(status.error().text().starts_with("Некорректный ответ сервера: ")) << status.error().text();
  }
  // The quoted number fails on its type, and the message has to name the key so that a bad reply
  // can be traced.
  auto quoted = decode<Status>(R"({"servers":[{"players":"3"}]})");
  EXPECT_NE(quoted.error().text().find("players"), std::string::npos) << quoted.error().text();
}

TEST(NewsRecord, ListKeepsOrderAndPositionalForm) {
  // The second element is positional: 7 goes to the id and "t" to the title, while the two missing
  // values stay empty. A fifth value has no field to go to, so the surplus case below fails.
  auto news = decode<std::vector<NewsItem>>(R"([{"id":-3,"title":"a","date":"d","body":"b"}, [7, "t"], {}])");
  ASSERT_TRUE(news) << news.error().text();
  ASSERT_EQ(news->size(), 3u);
  EXPECT_EQ((*news)[0], (NewsItem{-3, "a", "d", "b"}));
  EXPECT_EQ((*news)[1], (NewsItem{7, "t", "", ""}));
  EXPECT_EQ((*news)[2], NewsItem{});
  EXPECT_FALSE(decode<std::vector<NewsItem>>(R"([[1, "t", "d", "b", "surplus"]])"));
  EXPECT_FALSE(decode<std::vector<NewsItem>>(R"({"id":1})"));
}

TEST(ManifestRecord, DefaultsAndRequiredKeys) {
  // Neither version nor exe is given, so the first stays empty and the second takes its built-in
  // name. A null note is read as absent.
  auto m = decode<Manifest>(R"({"files":[{"path":"data/a.pak","size":12,"sha256":"AB","url":"files/a"}],
                                "baseClient":{"manifest":"full.json","note":null}})");
  ASSERT_TRUE(m) << m.error().text();
  EXPECT_EQ(m->exe, "Drovnika.exe");
  EXPECT_EQ(m->version, "");
  ASSERT_EQ(m->files.size(), 1u);
  EXPECT_EQ(m->files[0], (ManifestFile{"data/a.pak", 12, "AB", "files/a"}));
  ASSERT_TRUE(m->base_client);
  EXPECT_EQ(m->base_client->manifest, "full.json");
  EXPECT_FALSE(m->base_client->note);

  auto named = decode<Manifest>(R"({"version":"2","exe":"Other.exe","files":[],"baseClient":null})");
  ASSERT_TRUE(named) << named.error().text();
  EXPECT_EQ(named->exe, "Other.exe");
  EXPECT_FALSE(named->base_client);

  // Null is accepted for the optional baseClient above but not for files or exe, which are plain
  // fields. An entry must also carry its url, and a size can't be negative.
  const std::string_view bad[] = {
      R"({"version":"2"})",
      R"({"files":null})",
      R"({"files":[{"path":"a","size":1,"sha256":"x"}]})",
      R"({"files":[{"path":"a","size":-1,"sha256":"x","url":"u"}]})",
      R"({"files":[{"path":"a","size":1,"sha256":"x","url":"u"}],"exe":null})",
      "{\"files\":[{\"path\":\"a\",\"size\":1,\"sha256\":\"x\",\"url\":\"u\"}]}\0junk"sv,
  };
  for (std::string_view text : bad) EXPECT_FALSE(decode<Manifest>(text)) << ::testing::PrintToString(std::string(text));
  // Index 2 is the entry without a url; a case inserted before it would shift the index and break
  // this check.
  EXPECT_NE(decode<Manifest>(bad[2]).error().text().find("url"), std::string::npos);
}

// Patches are optional; each one needs all four keys.
TEST(ManifestRecord, PatchesOfAnEntry) {
  // Null and an empty list stay distinct: "b" ends up with no patch list, "c" with a list that is
  // present but empty.
  auto m = decode<Manifest>(R"({"files":[{"path":"a","size":9,"sha256":"AB","url":"files/a","patches":[
                                  {"from":"CD","url":"p/1","size":3,"sha256":"EF"}]},
                                {"path":"b","size":1,"sha256":"x","url":"u","patches":null},
                                {"path":"c","size":1,"sha256":"x","url":"u","patches":[]}]})");
  ASSERT_TRUE(m) << m.error().text();
  ASSERT_TRUE(m->files[0].patches);
  EXPECT_EQ(*m->files[0].patches, (std::vector<ManifestPatch>{{"CD", "p/1", 3, "EF"}}));
  EXPECT_FALSE(m->files[1].patches);
  ASSERT_TRUE(m->files[2].patches);
  EXPECT_TRUE(m->files[2].patches->empty());

  // The first four cases drop from, url, size and sha256 in turn; the fifth has a negative size
  // and the last is a string instead of an object. The entry around them is valid, so only the
  // patch can cause the failure.
  for (std::string_view patch : {R"({"url":"p","size":3,"sha256":"EF"})", R"({"from":"CD","size":3,"sha256":"EF"})",
                                 R"({"from":"CD","url":"p","sha256":"EF"})", R"({"from":"CD","url":"p","size":3})",
                                 R"({"from":"CD","url":"p","size":-3,"sha256":"EF"})", R"("p")"}) {
    const std::string text =
        R"({"files":[{"path":"a","size":9,"sha256":"AB","url":"u","patches":[)" + std::string(patch) + "]}]}";
    EXPECT_FALSE(decode<Manifest>(text)) << text;
  }
}

TEST(RegisterRecords, ReplyDefaultsAndCompactRequestBody) {
  auto ok = decode<RegisterOk>("{}");
  ASSERT_TRUE(ok);
  EXPECT_EQ(*ok, RegisterOk{});
  auto body = json::write(RegisterRequest{"a\"b@example.com", "Ник\\", "p\u0001ss"});
  ASSERT_TRUE(body) << body.error();
  EXPECT_EQ(*body, R"({"email":"a\"b@example.com","nickname":"Ник\\","password":"p\u0001ss"})");
}

}  // namespace
}  // namespace velmora::api
