// Every character the window can show has a glyph: the string literals of
// the program's sources and the letters servers send lie in the glyph ranges
// the fonts are baked with, and the faces chosen on this system draw them.
#include <gtest/gtest.h>

#include <imgui.h>
#include <unistr.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"
#include "ui/fonts/fonts.h"
#include "ui/fonts/glyph_ranges.h"

namespace velmora::fonts {
namespace {

namespace fs = std::filesystem;

// ---- String literals of C++ source text -----------------------------------

struct Literal {
  int line = 0;
  std::u32string text;
};

// Ill-formed bytes become U+FFFD, which the ranges leave out.
void append_utf8(std::u32string& out, std::string_view bytes) {
  const auto* p = reinterpret_cast<const std::uint8_t*>(bytes.data());
  const auto* end = p + bytes.size();
  while (p < end) {
    ucs4_t c = 0;
    p += u8_mbtouc(&c, p, static_cast<std::size_t>(end - p));
    out.push_back(c);
  }
}

bool is_ident(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// The identifier-like run of characters ending just before `at`.
std::string_view word_before(std::string_view s, std::size_t at) {
  std::size_t start = at;
  while (start > 0 && is_ident(s[start - 1])) --start;
  return s.substr(start, at - start);
}

class Lexer {
 public:
  explicit Lexer(std::string_view s) : s_(s) {}

  std::vector<Literal> literals() {
    std::vector<Literal> out;
    while (i_ < s_.size()) {
      const char c = s_[i_];
      if (starts("//")) {
        skip_to("\n");
      } else if (starts("/*")) {
        i_ += 2;
        skip_to("*/");
        i_ += 2;
      } else if (c == '"') {
        const std::string_view prefix = word_before(s_, i_);
        const int line = line_;
        out.push_back({line, prefix.ends_with('R') ? raw_string() : plain_quoted('"')});
      } else if (c == '\'') {
        const std::string_view prefix = word_before(s_, i_);
        // A quote right after a number is a digit separator (1'000).
        if (prefix.empty() || prefix == "u8" || prefix == "u" || prefix == "U" || prefix == "L")
          plain_quoted('\'');
        else
          advance();
      } else {
        advance();
      }
    }
    return out;
  }

 private:
  bool starts(std::string_view t) const { return s_.substr(i_).starts_with(t); }
  void advance() {
    if (i_ < s_.size() && s_[i_] == '\n') ++line_;
    ++i_;
  }
  void skip_to(std::string_view end) {
    while (i_ < s_.size() && !starts(end)) advance();
  }

  // R"delim(...)delim"; the opening quote is at i_.
  std::u32string raw_string() {
    advance();
    const std::size_t open = s_.find('(', i_);
    const std::string close = ")" + std::string(s_.substr(i_, open - i_)) + "\"";
    while (i_ <= open) advance();
    const std::size_t start = i_;
    skip_to(close);
    std::u32string text;
    append_utf8(text, s_.substr(start, i_ - start));
    for (std::size_t k = 0; k < close.size(); ++k) advance();
    return text;
  }

  // A quoted literal with escapes; the opening quote is at i_.
  std::u32string plain_quoted(char quote) {
    advance();
    std::string bytes;
    std::u32string text;
    auto number = [&](int base, std::size_t max_digits) {
      std::size_t used = 0;
      char32_t v = 0;
      while (used < max_digits && i_ < s_.size()) {
        const char d = s_[i_];
        const int digit = std::isdigit(static_cast<unsigned char>(d)) ? d - '0'
                          : base == 16 && std::isxdigit(static_cast<unsigned char>(d))
                              ? std::tolower(static_cast<unsigned char>(d)) - 'a' + 10
                              : -1;
        if (digit < 0 || digit >= base) break;
        v = v * base + digit;
        ++used;
        advance();
      }
      return v;
    };
    while (i_ < s_.size() && s_[i_] != quote && s_[i_] != '\n') {
      if (s_[i_] != '\\') {
        bytes.push_back(s_[i_]);
        advance();
        continue;
      }
      advance();
      const char e = s_[i_];
      advance();
      switch (e) {
        case 'n': bytes.push_back('\n'); break;
        case 't': bytes.push_back('\t'); break;
        case 'r': bytes.push_back('\r'); break;
        case 'x': number(16, 2); break;  // byte data, not text
        case 'u':
        case 'U':
          append_utf8(text, bytes);
          bytes.clear();
          text.push_back(number(16, e == 'u' ? 4 : 8));
          break;
        default:
          if (e >= '0' && e <= '7') {
            --i_;
            number(8, 3);  // byte data, not text
          } else {
            bytes.push_back(e);  // \\ \" \' \?
          }
      }
    }
    append_utf8(text, bytes);
    advance();  // the closing quote
    return text;
  }

  std::string_view s_;
  std::size_t i_ = 0;
  int line_ = 1;
};

std::vector<Literal> string_literals(std::string_view source) { return Lexer(source).literals(); }

std::string utf8(const std::u32string& s) {
  std::size_t length = 0;
  std::uint8_t* bytes = u32_to_u8(reinterpret_cast<const std::uint32_t*>(s.data()), s.size(), nullptr, &length);
  if (!bytes) return "?";
  std::string out(reinterpret_cast<const char*>(bytes), length);
  std::free(bytes);
  return out;
}

std::string utf8(char32_t c) { return utf8(std::u32string(1, c)); }

std::string code_point_name(char32_t c) {
  char hex[16];
  std::snprintf(hex, sizeof hex, "U+%04X", static_cast<unsigned>(c));
  return std::string(hex) + " '" + utf8(c) + "'";
}

// Line breaks and tabs lay text out; they are never drawn.
bool is_drawn(char32_t c) { return c >= 0x20 && c != 0x7F; }

TEST(StringLiterals, ComeFromQuotesOnlyWithEscapesDecoded) {
  struct Case {
    const char* name;
    std::string_view source;
    std::vector<std::u32string> expected;
  };
  const Case cases[] = {
      {"plain", R"(f("Отмена");)", {U"Отмена"}},
      {"line comment", "// \"—\"\nf(\"a\");", {U"a"}},
      {"block comment", "/* \"—\" */ f(\"a\");", {U"a"}},
      {"escaped quote", R"(f("a\"…");)", {U"a\"…"}},
      {"raw string", "f(R\"x(«)\")x\");", {U"«)\""}},
      {"prefixed raw string", "f(u8R\"(№)\");", {U"№"}},
      {"char literal quote", R"(c = '"'; f("—");)", {U"—"}},
      {"prefixed char literal", "c = u8'\"'; f(\"—\");", {U"—"}},
      {"digit separators", "n = 1'000; f(\"→\");", {U"→"}},
      {"unicode escapes", R"(f("\u2192\U0001F600");)", {U"\u2192\U0001F600"}},
      // Bytes spelt as escapes are data (a byte-order mark, U+FFFD's bytes),
      // never text for the window.
      {"hex and octal escapes", R"(f("a\xEF\xBB\xBF\101\n");)", {U"a\n"}},
      {"two on a line", R"(f("Ё", "ё");)", {U"Ё", U"ё"}},
  };
  for (const Case& c : cases) {
    std::vector<std::u32string> got;
    for (const Literal& l : string_literals(c.source)) got.push_back(l.text);
    EXPECT_EQ(got, c.expected) << c.name;
  }
}

// ---- The characters to cover -----------------------------------------------

struct Found {
  std::string where;  // first place it was seen
  std::string literal;
};

// Every drawn character of every string literal below src/, with the first
// place it occurs. Log records and other texts that never reach the window
// are included: being drawable costs them nothing. Bytes spelt as \x or
// octal escapes are data and left out.
std::map<char32_t, Found> characters_of_sources(std::size_t& literal_count, std::set<std::string>& texts) {
  const fs::path src = fs::path(VELMORA_SOURCE_DIR) / "src";
  std::map<char32_t, Found> found;
  for (const auto& entry : fs::recursive_directory_iterator(src)) {
    const auto ext = entry.path().extension();
    if (!entry.is_regular_file() || (ext != ".cpp" && ext != ".h")) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    for (const Literal& literal : string_literals(buffer.str())) {
      ++literal_count;
      texts.insert(utf8(literal.text));
      for (char32_t c : literal.text) {
        if (!is_drawn(c)) continue;
        found.try_emplace(c, Found{fs::relative(entry.path(), src).string() + ":" + std::to_string(literal.line),
                                   utf8(literal.text)});
      }
    }
  }
  return found;
}

// What servers send and the window shows unchanged (news, message of the
// day, server names): Russian and English letters, digits and the usual
// punctuation of Russian text.
std::u32string server_text_characters() {
  std::u32string chars;
  for (char32_t c = 0x20; c < 0x7F; ++c) chars.push_back(c);
  for (char32_t c = U'А'; c <= U'я'; ++c) chars.push_back(c);
  chars += U"ЁёІіЇїЄєЎў«»—–…№„“”‘’•·°×€₽";
  return chars;
}

TEST(GlyphRanges, CoverEveryCharacterOfTheProgramsTexts) {
  std::size_t literal_count = 0;
  std::set<std::string> texts;
  const auto found = characters_of_sources(literal_count, texts);
  // The sources were read: texts of the window are among the literals.
  ASSERT_GT(literal_count, 500u);
  for (const char* known : {"Зарегистрироваться", "Выбрать папку…", "Папка игры не выбрана"})
    ASSERT_TRUE(texts.contains(known)) << known << " not found below " << VELMORA_SOURCE_DIR;
  ASSERT_TRUE(found.contains(U'…'));
  for (const auto& [c, where] : found)
    EXPECT_TRUE(in_glyph_ranges(c)) << code_point_name(c) << " at " << where.where << " in \"" << where.literal
                                    << "\" lies outside the font's glyph ranges";
}

TEST(GlyphRanges, CoverWhatServersSend) {
  for (char32_t c : server_text_characters())
    EXPECT_TRUE(in_glyph_ranges(c)) << code_point_name(c) << " lies outside the font's glyph ranges";
}

TEST(GlyphRanges, AreOrderedPairsEndedByZero) {
  std::size_t i = 0;
  std::uint16_t previous_last = 0;
  for (; kGlyphRanges[i] != 0; i += 2) {
    ASSERT_NE(kGlyphRanges[i + 1], 0) << "range " << i / 2 << " has no end";
    EXPECT_LE(kGlyphRanges[i], kGlyphRanges[i + 1]) << "range " << i / 2;
    EXPECT_LT(previous_last, kGlyphRanges[i]) << "range " << i / 2 << " overlaps or precedes the one before";
    previous_last = kGlyphRanges[i + 1];
  }
  EXPECT_EQ(i + 1, std::size(kGlyphRanges));
  // Nothing the ranges leave out is claimed.
  EXPECT_FALSE(in_glyph_ranges(U'\u2713'));
  EXPECT_FALSE(in_glyph_ranges(U'\u0300'));
}

// ---- The faces of this system ------------------------------------------------

// The faces start-up picks, baked with the ranges as the window does it, have
// a glyph of their own for every character above (none falls back to "?").
TEST(GlyphRanges, ChosenFacesDrawEveryCharacter) {
  UiFonts files = read_ui_fonts(platform::ui_font_candidates());
  if (!files.regular && !files.bold) GTEST_SKIP() << "no font file on this system (fonts-dejavu-core)";
  std::size_t literal_count = 0;
  std::set<std::string> texts;
  const auto found = characters_of_sources(literal_count, texts);
  std::u32string wanted = server_text_characters();
  for (const auto& [c, where] : found) wanted.push_back(c);

  for (auto* file : {&files.regular, &files.bold}) {
    if (!*file) continue;
    ImFontAtlas atlas;
    ImFontConfig cfg;
    cfg.FontDataOwnedByAtlas = false;
    ImFont* font = atlas.AddFontFromMemoryTTF((*file)->data.data(), static_cast<int>((*file)->data.size()), 15.0f,
                                              &cfg, kGlyphRanges);
    ASSERT_NE(font, nullptr);
    ASSERT_TRUE(atlas.Build());
    for (char32_t c : wanted)
      EXPECT_NE(font->FindGlyphNoFallback(static_cast<ImWchar>(c)), nullptr)
          << (*file)->path << " has no glyph for " << code_point_name(c);
  }
}

}  // namespace
}  // namespace velmora::fonts
