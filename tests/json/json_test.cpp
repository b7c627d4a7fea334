/*
 * Checks a JSON reader and writer against three small records, whose field tables are declared as
 * json::Record specialisations. The read tests hand a text to json::read, json::read_in_place,
 * json::parse or a bare json::Reader and look at the value or at part of the error; rejected texts
 * are largely rows of a table run by one parameterised test. The write tests compare the output
 * with literal text, with a second read, or with what the piecewise append functions produce.
 * Field order in the tables matters, because it decides both how a record in array form is matched
 * and the order of the output.
 */
#include "json/json.h"
#include "platform/platform.h"

#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <string>

namespace velmora {
namespace {

// The name is required and the count is not: {"name":"b"} reads with count 0, while {"count":1} is
// refused.
struct Inner {
  std::string name;
  std::uint32_t count = 0;
};

// No field is required, so "{}" is a valid document. The signed id and the unsigned size let the
// tests probe both kinds of 64-bit limit.
struct Outer {
  std::string title = "untitled";
  std::int64_t id = 0;
  bool flag = false;
  std::uint64_t size = 0;
  std::optional<Inner> inner;
  std::vector<Inner> list;
  std::optional<std::string> note;
};

// Texts left in the document (see json::read_in_place).
struct InPlace {
  // Owns nothing: it points into the document, or into the caller's deque when the text had
  // escapes to decode.
  std::string_view title;
  std::optional<std::string_view> note;
};

}  // namespace

// An explicit specialisation must stand in a namespace that encloses the template, so the unnamed
// namespace is closed before it and opened again after the last one. The record types are still
// visible here.
template <>
struct json::Record<Inner> {
  static const Fields<Inner>& fields() {
    // The table is built on the first call and then shared, so the returned reference stays valid
    // until the program ends.
    static const Fields<Inner> f = {required("name", &Inner::name), field("count", &Inner::count)};
    return f;
  }
};

template <>
struct json::Record<Outer> {
  static const Fields<Outer>& fields() {
    // The order here is part of the format. In array form the first value goes to title, the
    // second to id and so on, and the writer follows the same order. Moving an entry changes the
    // meaning of array documents; adding one also affects the row that expects eight values to be
    // too many for these seven fields.
    static const Fields<Outer> f = {
        field("title", &Outer::title), field("id", &Outer::id),     field("flag", &Outer::flag),
        field("size", &Outer::size),   field("inner", &Outer::inner), field("list", &Outer::list),
        field("note", &Outer::note),
    };
    return f;
  }
};

template <>
struct json::Record<InPlace> {
  static const Fields<InPlace>& fields() {
    static const Fields<InPlace> f = {required("title", &InPlace::title), field("note", &InPlace::note)};
    return f;
  }
};

namespace {

// Compares addresses, not characters, so an equal text stored elsewhere does not count. Both ends
// are checked, and a part that ends exactly where the whole ends is inside.
bool lies_in(std::string_view part, std::string_view whole) {
  return part.data() >= whole.data() && part.data() + part.size() <= whole.data() + whole.size();
}

TEST(JsonRead, AcceptsRecordsInBothForms) {
  // Mixes the two forms: the second list entry is an array inside an object document. The size is
  // 2^64 - 1, the largest value its type holds, and the unknown key "extra" is skipped along with
  // its nested content.
  auto full = json::read<Outer>(
      R"( {"title":"t","id":-5,"flag":true,"size":18446744073709551615,"inner":{"name":"a","count":4},)"
      R"("list":[{"name":"b"},["c",7]],"note":null,"extra":{"deep":[1,{"x":null}]}} )");
  // ASSERT leaves the test on failure, so the lines below never dereference a result that holds an
  // error.
  ASSERT_TRUE(full) << full.error();
  EXPECT_EQ(full->title, "t");
  EXPECT_EQ(full->id, -5);
  EXPECT_TRUE(full->flag);
  EXPECT_EQ(full->size, 18446744073709551615ull);
  ASSERT_TRUE(full->inner);
  EXPECT_EQ(full->inner->count, 4u);
  ASSERT_EQ(full->list.size(), 2u);
  EXPECT_EQ(full->list[1].name, "c");
  EXPECT_EQ(full->list[1].count, 7u);
  EXPECT_FALSE(full->note);

  auto empty = json::read<Outer>("{}");
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->title, "untitled") << "a missing key keeps the struct's default";

  // An array may be shorter than the record: "p" fills title, 3 fills id, and the fields after
  // them keep their defaults.
  auto positional = json::read<Outer>(R"(["p", 3])");
  ASSERT_TRUE(positional) << positional.error();
  EXPECT_EQ(positional->title, "p");
  EXPECT_EQ(positional->id, 3);
  EXPECT_EQ(positional->size, 0u);
}

using namespace std::string_view_literals;

struct RejectCase {
  // A view only, so the characters must outlive the tests. The rows use literals or a string at
  // namespace scope.
  std::string_view text;  // may hold NUL bytes
  // A fragment that must occur somewhere in the message, not the whole of it.
  const char* error_part;
};

// The test framework finds this by argument-dependent lookup, so it has to stay in the namespace
// of RejectCase. Going through std::string keeps the full length, including bytes after a NUL.
void PrintTo(const RejectCase& c, std::ostream* os) { *os << ::testing::PrintToString(std::string(c.text)); }

class JsonRejects : public ::testing::TestWithParam<RejectCase> {};

// The target is Outer for each row, so a row's text is judged by that record's fields as well as
// by the grammar.
TEST_P(JsonRejects, WithAMessageNamingTheProblem) {
  auto r = json::read<Outer>(GetParam().text);
  ASSERT_FALSE(r) << GetParam().text;
  EXPECT_NE(r.error().find(GetParam().error_part), std::string::npos) << r.error();
}

// Several numbers stand one past a limit: 18446744073709551616 is 2^64 for size,
// 9223372036854775808 is 2^63 for id and 4294967296 is 2^32 for count. Rows with a NUL inside need
// the sv suffix; without it the view would end at the first NUL, and "{}\0zzz" would become the
// valid document "{}". Vertical tab and form feed are refused because JSON does not count them as
// white space.
INSTANTIATE_TEST_SUITE_P(
    Cases, JsonRejects,
    ::testing::Values(RejectCase{R"({"id":1,"id":2})", "duplicate key \"id\""},
                      RejectCase{R"({"extra":{"a":1,"a":1}})", "duplicate key \"a\""},
                      RejectCase{R"({"size":-1})", "size: expected an unsigned 64-bit integer, found -1"},
                      RejectCase{R"({"size":1.5})", "found 1.5"},
                      RejectCase{R"({"size":1e3})", "found 1e3"},
                      RejectCase{R"({"size":"12"})", "found a string"},
                      RejectCase{R"({"size":18446744073709551616})", "size"},
                      RejectCase{R"({"id":9223372036854775808})", "out of range"},
                      RejectCase{R"({"title":null})", "title: expected a string, found null"},
                      RejectCase{R"({"flag":1})", "expected a boolean"},
                      RejectCase{R"({"inner":{"count":1}})", "inner: missing field \"name\""},
                      RejectCase{R"({"list":[{"name":"a"},{"name":"b","count":-2}]})", "list[1].count: expected"},
                      RejectCase{R"({"inner":{"name":"a","count":4294967296}})", "out of range"},
                      RejectCase{R"(["a",1,true,2,null,[],null,"surplus"])", "array of 8 values"},
                      RejectCase{R"({} {})", "end of input"},
                      RejectCase{R"({}x)", "end of input"},
                      RejectCase{"{}\0zzz"sv, "end of input"},
                      RejectCase{"{\"size\":3}\0"sv, "end of input"},
                      RejectCase{"{\"title\":\"a\0b\"}"sv, "control character"},
                      RejectCase{"\xEF\xBB\xBF{}", "byte-order mark"},
                      RejectCase{"", "unexpected end of input"},
                      RejectCase{"\v{}", "parse error"},
                      RejectCase{"\f{}", "parse error"},
                      RejectCase{R"("text")", "expected an object"}));

// An integer beyond what a double holds, in a skipped value.
const std::string kHugeInteger = R"({"extra":-1)" + std::string(400, '0') + "}";

// What a reader that decodes while it scans could let through: a value it
// skips must still be checked in full, and numbers, strings and escapes
// must follow the grammar exactly.
INSTANTIATE_TEST_SUITE_P(
    Grammar, JsonRejects,
    ::testing::Values(RejectCase{R"({"extra":{"deep":{"k":1,"k":2}}})", "duplicate key \"k\""},
                      RejectCase{R"({"extra":[1,{"k":1,"k":[]}]})", "duplicate key \"k\""},
                      RejectCase{R"({"extra":1,"extra":2})", "duplicate key \"extra\""},
                      RejectCase{R"({"t\u0069tle":"a","title":"b"})", "duplicate key \"title\""},
                      RejectCase{R"({"size":1.0})", "found 1.0"},
                      RejectCase{R"({"size":1E2})", "found 1E2"},
                      RejectCase{R"({"size":-0.0})", "found -0.0"},
                      RejectCase{R"({"id":-9223372036854775809})", "found -9223372036854775809"},
                      RejectCase{R"({"size":123456789012345678901234567890})", "size"},
                      RejectCase{R"({"extra":[1.5e400]})", "1.5e400"},
                      RejectCase{kHugeInteger, "overflow"},
                      RejectCase{R"({"size":01})", "parse error"},
                      RejectCase{R"({"size":+1})", "parse error"},
                      RejectCase{R"({"size":.5})", "parse error"},
                      RejectCase{R"({"size":1.})", "parse error"},
                      RejectCase{R"({"size":1e})", "parse error"},
                      RejectCase{R"({"size":-})", "parse error"},
                      RejectCase{R"({"extra":[-01]})", "parse error"},
                      RejectCase{R"({"flag":tru})", "parse error"},
                      RejectCase{R"({"flag":True})", "parse error"},
                      RejectCase{R"({"extra":nul})", "parse error"},
                      RejectCase{R"({"title":"a",})", "parse error"},
                      RejectCase{R"({"extra":[1,]})", "parse error"},
                      RejectCase{R"({"title" "a"})", "parse error"},
                      RejectCase{R"({'title':"a"})", "parse error"},
                      RejectCase{R"({"title":"a\x"})", "parse error"},
                      RejectCase{R"({"title":"\u12G4"})", "parse error"},
                      RejectCase{R"({"title":"\ud800"})", "surrogate"},
                      RejectCase{R"({"title":"\ud800\u0041"})", "surrogate"},
                      RejectCase{R"({"title":"\udc00"})", "surrogate"},
                      RejectCase{R"({"extra":"\udc00\ud800"})", "surrogate"},
                      RejectCase{"{\"title\":\"a\tb\"}", "control character"},
                      RejectCase{"{\"extra\":\"\x1F\"}", "control character"},
                      RejectCase{"{\"title\":\"\xC3\"}", "ill-formed UTF-8"},
                      RejectCase{"{\"title\":\"\xC0\x80\"}", "ill-formed UTF-8"},
                      RejectCase{"{\"title\":\"\xED\xA0\x80\"}", "ill-formed UTF-8"},
                      RejectCase{"{\"title\":\"\xF4\x90\x80\x80\"}", "ill-formed UTF-8"},
                      RejectCase{"{\"title\":\"\xE2\x82\"}", "ill-formed UTF-8"},
                      RejectCase{"{\"extra\":[\"\xFF\"]}", "ill-formed UTF-8"},
                      RejectCase{"{\"\xC3\":1}", "ill-formed UTF-8"},
                      RejectCase{"{\"title\":\"a\"}\xC2\xA0", "parse error"}));

TEST(JsonRead, ReadsEveryNumberAndStringFormTheGrammarAllows) {
  auto r = json::read<Outer>(
      R"({"t\u0069tle":"\ud83d\ude00 \u00e9\"\\\/\b\f\n\r\t","id":-9223372036854775808,"size":-0,)"
      R"("note":"\u0000","extra":{"a":1,"b":{"a":[0,-0,1.5e-3,2E+10,-1e-400,1e308]},"c":"\uDBFF\uDFFF"}})");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->title, "\xF0\x9F\x98\x80 \xC3\xA9\"\\/\b\f\n\r\t");
  EXPECT_EQ(r->id, std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(r->size, 0u) << "minus zero is zero, not a negative number";
  // Built from a count, since a plain "\0" literal would compare as an empty string.
  EXPECT_EQ(r->note, std::string(1, '\0'));

  // The same kinds of character unescaped. The byte 0x7F is allowed raw, as JSON only demands
  // escapes for control characters below 0x20.
  auto raw = json::read<Outer>("{\"title\":\"Новости \xF0\x9F\x98\x80 \x7F\"}");
  ASSERT_TRUE(raw) << raw.error();
  EXPECT_EQ(raw->title, "Новости \xF0\x9F\x98\x80 \x7F");
}

// Strings are scanned several bytes at a time: whatever ends a plain run
// (the closing quote, an escape, a multi-byte character, a raw control
// character) must be seen at every place within such a block, in values and
// in keys, with plain runs of every length before and after it.
TEST(JsonRead, SeesEveryStopWhereverItStandsInAString) {
  struct Stop {
    std::string raw;      // as written inside the quotes
    std::string decoded;  // empty with accepted == false
    bool accepted;
  };
  // In the accepted rows, raw and decoded differ exactly when the row is an escape. The loop
  // relies on that to tell which texts need a decoded copy, so a new row must keep to it.
  const Stop stops[] = {
      {"\\\"", "\"", true},   {"\\u00e9", "\xC3\xA9", true}, {"\xC3\xA9", "\xC3\xA9", true},
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80", true},    {"\x7F", "\x7F", true},
      {"\x1F", "", false},       {std::string(1, '\0'), "", false},  {"\xFF", "", false},
      {"\xC3", "", false},        {"\\x", "", false},
  };
  // Prefixes of 0 to 17 bytes put the stop at every offset of an 8-byte or a 16-byte block and
  // carry it past the first one.
  for (std::size_t before = 0; before <= 17; ++before) {
    // The tails cover a stop right before the closing quote, a rest shorter than eight bytes and
    // one longer than that.
    for (std::size_t after : {std::size_t{0}, std::size_t{3}, std::size_t{9}}) {
      for (const Stop& stop : stops) {
        const std::string head(before, 'a'), tail(after, 'b');
        const std::string value = head + stop.raw + tail;
        // Has to be a named string that outlives the read, because the in-place views may point
        // into it.
        const std::string document = "{\"title\":\"" + value + "\"}";
        auto in_value = json::read<Outer>(document);
        auto in_key = json::read<std::map<std::string, Inner>>("{\"" + value + "\":{\"name\":\"x\"}}");
        // Fresh for each case, so that its size afterwards is the number of copies this one read
        // made.
        std::deque<std::string> kept;
        auto in_place = json::read_in_place<InPlace>(document, kept);
        ASSERT_EQ(in_value.has_value(), stop.accepted) << before << " + " << stop.raw;
        ASSERT_EQ(in_key.has_value(), stop.accepted) << before << " + " << stop.raw;
        ASSERT_EQ(in_place.has_value(), stop.accepted) << before << " + " << stop.raw;
        // A refused text has no value to look at, so the checks below would dereference an error.
        if (!stop.accepted) continue;
        EXPECT_EQ(in_value->title, head + stop.decoded + tail) << before << " + " << stop.raw;
        EXPECT_EQ(in_key->begin()->first, head + stop.decoded + tail) << before << " + " << stop.raw;
        EXPECT_EQ(in_place->title, head + stop.decoded + tail) << before << " + " << stop.raw;
        // Only a text with escapes needs a decoded copy.
        const bool escaped = stop.raw != stop.decoded;
        // An escaped title must lie outside the document, since its decoded characters do not
        // stand there as one run. An unescaped one must be a view of the original bytes.
        EXPECT_EQ(lies_in(in_place->title, document), !escaped) << before << " + " << stop.raw;
        EXPECT_EQ(kept.size(), escaped ? 1u : 0u) << before << " + " << stop.raw;
      }
      // No stop at all but the end of the input.
      EXPECT_FALSE(json::read<Outer>("{\"title\":\"" + std::string(before + after, 'a')));
    }
  }
}

// Read in place, a record keeps the rules of every other read; its views
// stay valid as long as the document and the store of decoded texts.
TEST(JsonRead, InPlaceViewsPointIntoTheDocumentOrTheStore) {
  // A deque does not move its elements when it grows at the end, so views of texts stored earlier
  // survive later additions. A vector could move short strings and leave such views dangling.
  std::deque<std::string> kept;
  // The keys are out of declaration order and "x" is unknown. In a raw literal \t stays a
  // two-character JSON escape, so the title has to be decoded into the store.
  const std::string document = R"({"note":null,"title":"a\tb","x":{"y":1}})";
  auto read = json::read_in_place<InPlace>(document, kept);
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(read->title, "a\tb");
  EXPECT_FALSE(read->note);
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_TRUE(lies_in(read->title, kept.front()));

  auto as_array = json::read_in_place<InPlace>(R"(["t","n"])", kept);
  ASSERT_TRUE(as_array) << as_array.error();
  EXPECT_EQ(as_array->title, "t");
  EXPECT_EQ(as_array->note, "n");

  // In order: a duplicate key, a missing required title, a wrong type, text after the end, and a
  // trailing NUL. The NUL is added with + because a literal converted to a string would stop
  // before it.
  const std::string refused[] = {R"({"title":"a","title":"b"})", R"({"note":"n"})", R"({"title":1})",
                                 R"({"title":"a"} x)", std::string(R"({"title":"a"})") + '\0'};
  for (const std::string& text : refused) EXPECT_FALSE(json::read_in_place<InPlace>(text, kept)) << text;

  // Without a store a view of a text with escapes cannot be made.
  json::Reader plain(R"("a\u0041")");
  std::string_view view;
  EXPECT_FALSE(plain.string_view(view));
  json::Reader unescaped("\"\xC3\xA9\"");
  // A multi-byte character is not an escape, so its bytes can be viewed where they stand.
  ASSERT_TRUE(unescaped.string_view(view));
  EXPECT_EQ(view, "\xC3\xA9");
}

TEST(JsonRead, RefusesHostileNesting) {
  // Deep enough that a reader recursing once per level without a limit could exhaust the stack. It
  // must come back with an error instead.
  std::string deep(100000, '[');
  auto r = json::parse(deep + std::string(100000, ']'));
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("nesting"), std::string::npos);

  // 256 levels in all are fine, also inside a skipped value; one more is not.
  auto nested = [](std::size_t levels) {
    // The outer object is itself one level, hence levels - 1 brackets: nested(256) is one object
    // around 255 arrays.
    return R"({"extra":)" + std::string(levels - 1, '[') + std::string(levels - 1, ']') + "}";
  };
  EXPECT_TRUE(json::read<Outer>(nested(256)));
  auto deeper = json::read<Outer>(nested(257));
  ASSERT_FALSE(deeper);
  EXPECT_NE(deeper.error().find("nesting"), std::string::npos) << deeper.error();
  // After the first inner brace a key is due, so this text is wrong in more ways than its depth.
  // Only the refusal is checked, not the message.
  EXPECT_FALSE(json::read<Outer>(R"({"extra":)" + std::string(300, '{')));
}

TEST(JsonRead, MapsKeepEveryMember) {
  // Member values may use either form here too, and the keys need not come sorted.
  auto r = json::read<std::map<std::string, Inner>>(R"({"b":{"name":"x"},"a":["y",2]})");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->at("a").count, 2u);
  EXPECT_EQ(r->at("b").name, "x");
}

// Long lists are sized from their first value: a short first value, longer
// ones after it, and a duplicate key at the very end must all come through.
TEST(JsonRead, LongListsKeepEveryValueWhateverTheirFirstOneSuggests) {
  constexpr std::size_t kCount = 5000;
  // Both texts are left without their closing bracket, so that the reads below can each add an
  // ending, including one with a duplicate.
  std::string array = R"([{"name":"a"})";
  std::string object = R"({"k":{"name":"a"})";
  for (std::size_t i = 1; i < kCount; ++i) {
    // Lengths vary with i: 17 gives seventeen x and "17", while 50 gives just "50". The values
    // thus keep differing in size from the short first one.
    const std::string name = std::string(i % 50, 'x') + std::to_string(i);
    array += R"(,{"name":")" + name + R"(","count":)" + std::to_string(i) + "}";
    object += R"(,"key)" + std::to_string(i) + R"(":{"name":")" + name + R"(","count":)" + std::to_string(i) + "}";
  }
  // 64 << 10 is 65536 bytes. Should the generated records ever become too short, this fails rather
  // than letting the test pass without reaching the case it is for.
  ASSERT_GT(array.size(), std::size_t{64 << 10}) << "long enough for a size guess";

  auto list = json::read<std::vector<Inner>>(array + "]");
  ASSERT_TRUE(list) << list.error();
  ASSERT_EQ(list->size(), kCount);
  EXPECT_EQ(list->front().name, "a");
  // The last index is 4999, and 4999 % 50 is 49, so the name is 49 x followed by "4999".
  EXPECT_EQ(list->back().name, std::string((kCount - 1) % 50, 'x') + std::to_string(kCount - 1));
  EXPECT_EQ(list->back().count, kCount - 1);

  auto map = json::read<std::unordered_map<std::string, Inner>>(object + "}");
  ASSERT_TRUE(map) << map.error();
  ASSERT_EQ(map->size(), kCount);
  EXPECT_EQ(map->at("key4321").count, 4321u);

  // The loop has already written "key17", so the repeat comes thousands of members after the
  // first.
  auto twice = json::read<std::unordered_map<std::string, Inner>>(object + R"(,"key17":{"name":"b"}})");
  ASSERT_FALSE(twice);
  EXPECT_NE(twice.error().find("key17"), std::string::npos) << twice.error();
  EXPECT_FALSE(json::read<std::vector<Inner>>(array + R"(,{"name":"b","name":"c"}])"))
      << "a duplicate key in the last record of a long list";
}

TEST(JsonWrite, FollowsDeclarationOrderAndKeepsUtf8) {
  Outer o;
  o.title = "Новости \"x\"\\";
  o.inner = Inner{"n", 1};
  auto compact = json::write(o);
  ASSERT_TRUE(compact);
  // Nothing is left out: defaults are written as they are, an empty list as [] and an empty
  // optional as null. Cyrillic stays as plain UTF-8, and only the quotes and the backslash are
  // escaped.
  EXPECT_EQ(*compact,
            R"({"title":"Новости \"x\"\\","id":0,"flag":false,"size":0,"inner":{"name":"n","count":1},"list":[],"note":null})");
  auto back = json::read<Outer>(*compact);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->title, o.title);
}

TEST(JsonWrite, RefusesInvalidUtf8) {
  Outer o;
  // 0xC3 opens a two-byte character, but the text ends there.
  o.title = "bad \xC3";
  EXPECT_FALSE(json::write(o));
#ifdef _WIN32
  auto path = json::write_value(std::filesystem::path(L"dir\xD800"));  // an unpaired surrogate
#else
  // Paths are plain bytes here, and 0xFF occurs in no valid UTF-8 text.
  auto path = json::write_value(std::filesystem::path("dir\xFF"));
#endif
  ASSERT_FALSE(path);
  EXPECT_EQ(path.error(), "path contains invalid UTF-8 characters");
}

// Paths are UTF-8 in the text whatever the system's narrow encoding (on
// Windows the system would read and write the ANSI code page).
// A document written piece by piece reads exactly as write() writes the
// same values: every escape, every kind of character.
TEST(JsonWrite, PiecesAreWrittenAsTheWholeDocumentWritesThem) {
  std::string all_controls;
  // Starts at 1; NUL is covered by a text of its own below.
  for (char c = 1; c < 0x20; ++c) all_controls.push_back(c);
  // The length 11 counts the literal's own terminator, so that text has a NUL in the middle and
  // another at its end.
  const std::string texts[] = {
      "",
      "plain",
      "quote \" and backslash \\",
      all_controls,
      std::string("nul\0inside", 11),
      "del \x7f and slash /",
      "Данные/Файл.txt",
      "\xE2\x80\xA8 line separator, \xF0\x9F\x8E\xAE astral",
  };
  for (const std::string& text : texts) {
    // The text already present shows that the function appends and does not overwrite.
    std::string out = "appended to:";
    ASSERT_TRUE(json::append_string(out, text)) << text;
    EXPECT_EQ(out, "appended to:" + json::write(text).value()) << text;
  }
  // Zero, a single digit, and the largest value, which takes twenty digits.
  for (std::uint64_t n : {std::uint64_t{0}, std::uint64_t{7}, std::uint64_t{18446744073709551615u}}) {
    std::string out;
    json::append_number(out, n);
    EXPECT_EQ(out, json::write(n).value());
  }

  std::string out = "kept";
  const auto refused = json::append_string(out, "bad \xC3");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "text contains invalid UTF-8 characters");
  // A refused text must leave nothing behind, not even the valid "bad " before the broken byte, so
  // a caller's partly built document stays as it was.
  EXPECT_EQ(out, "kept");
}

TEST(JsonPaths, AreUtf8BothWays) {
  const std::filesystem::path games = platform::path_from_utf8("Игры/Дровника ё");
  // A path is read straight from a JSON string, with no record around it.
  auto read = json::read<std::filesystem::path>(R"("Игры/Дровника ё")");
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(*read, games);
  EXPECT_EQ(platform::path_text(*read), platform::path_text(games));
  auto written = json::write_value(games);
  // write_value yields a JSON value rather than text, so the string is taken out with get before
  // comparing.
  ASSERT_TRUE(written) << written.error();
  EXPECT_EQ(written->get<std::string>(), platform::path_text(games));
  // Compared with a literal, so this check does not depend on path_text being right.
  EXPECT_NE(written->get<std::string>().find("Дровника ё"), std::string::npos);
}

}  // namespace
}  // namespace velmora
