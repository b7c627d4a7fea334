/*
 * Reads JSON text in one forward pass and prepares values for writing. A Reader moves the cursor
 * pos_ over the input: peek skips white space and names the kind of the next value, and a typed
 * call such as number, string or begin_array then consumes it. The first failure is kept in
 * error_, and loops over a container end on it just as they end on the closing bracket, so callers
 * ask failed() to tell the two apart. The read_value overloads peek first, so that a wrong type is
 * reported with what was found instead. On the writing side, text and paths that are not valid
 * UTF-8 are refused.
 */
#include "json/json.h"

#include "platform/platform.h"
#include "text/text.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstring>
#include <cerrno>
#include <cmath>
#include <cstdlib>

namespace velmora::json {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Gives -1 for anything else, which callers can tell from the digit 0. Both letter cases count, so
// 'f' and 'F' are 15.
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A character of the input for a message: 'x', or its code when it is not
// printable ASCII.
std::string describe_char(char c) {
  // Unsigned first: where char is signed, byte 0xE9 would be negative and the shift below would
  // index kHex before its start. A space is not shown in quotes either but comes out as "byte
  // 0x20".
  const auto b = static_cast<unsigned char>(c);
  if (b == 0) return "NUL byte";
  if (b > 0x20 && b < 0x7F) return std::string("'") + c + "'";
  static const char* const kHex = "0123456789ABCDEF";
  return std::string("byte 0x") + kHex[b >> 4] + kHex[b & 0xF];
}

// The size of cp picks the sequence length; the lead byte takes the top bits and each later byte
// six more. U+20AC needs three: 0xE0 | 2, 0x80 | 0x02, 0x80 | 0x2C, which is E2 82 AC. Surrogates
// and values above U+10FFFF are not caught here; scan_escape never passes one.
void append_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// The length of the well-formed UTF-8 sequence at the start of `s` (whose
// first byte is 0x80 or above), or 0 when it is ill-formed.
std::size_t utf8_sequence(std::string_view s) {
  const text::Utf8Step step = text::utf8_step(s);
  return step.valid ? step.length : 0;
}

// Bytes inside a string that end a plain run: the quote, the backslash,
// control characters and every byte of a multi-byte sequence.
struct StringStops {
  bool stop[256] = {};
  constexpr StringStops() {
    for (int c = 0; c < 0x20; ++c) stop[c] = true;
    for (int c = 0x80; c < 0x100; ++c) stop[c] = true;
    stop[static_cast<unsigned char>('"')] = true;
    stop[static_cast<unsigned char>('\\')] = true;
  }
};
// Filled at compile time, so the byte-wise test is a single table lookup.
constexpr StringStops kStringStops;

// The place of the first byte at or after `pos` that ends a plain run (see
// StringStops), or the end of `text`. Past the sixteen-byte steps (where the
// processor has them) eight bytes are looked at in one step:
// a byte stops the run when its high bit is set, when it is below 0x20, or
// when it equals the quote or the backslash. The tests below may also flag
// bytes after a true stop (a borrow runs upwards), never one before it, so
// the lowest flagged byte is the first stop.
std::size_t plain_run_end(std::string_view text, std::size_t pos) {
#if defined(__SSE2__)
  // Sixteen bytes at a time where the processor has vector registers: a
  // byte of 0x80 or above is negative as a signed byte, so one signed
  // comparison with 0x20 finds both the controls and the multi-byte bytes.
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i first_plain = _mm_set1_epi8(0x20);
  while (pos + 16 <= text.size()) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + pos));
    const __m128i stops = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(x, quote), _mm_cmpeq_epi8(x, backslash)),
                                       _mm_cmplt_epi8(x, first_plain));
    // Bit k of the mask belongs to the byte at pos + k, so the number of trailing zeros is the
    // offset of the first stop: a mask of binary 1000 gives pos + 3.
    if (const int mask = _mm_movemask_epi8(stops); mask != 0)
      return pos + static_cast<std::size_t>(std::countr_zero(static_cast<unsigned>(mask)));
    pos += 16;
  }
#endif
  constexpr std::uint64_t kOnes = 0x0101010101010101u;
  constexpr std::uint64_t kHighs = 0x8080808080808080u;
  // Leaves the high bit set in each zero byte of v: subtracting one borrows into that bit, and ~v
  // drops bytes that had it set already. The XOR with a repeated character below turns bytes equal
  // to that character into zero, which is how the quote and the backslash are found.
  const auto zero_bytes = [](std::uint64_t v) { return (v - kOnes) & ~v; };
  while (pos + 8 <= text.size()) {
    std::uint64_t x;
    // The run may start at any address; memcpy reads it without an alignment or aliasing
    // violation.
    std::memcpy(&x, text.data() + pos, 8);
    const std::uint64_t stops = (zero_bytes(x ^ (kOnes * '"')) | zero_bytes(x ^ (kOnes * '\\')) |
                                 ((x - kOnes * 0x20) & ~x) | x) &
                                kHighs;
    if (stops != 0) {
      // In little-endian order the first byte of the text is the lowest of x, so a lowest flag at
      // bit 23 means byte 23 / 8 = 2. In big-endian order the lowest flag is not the first stop,
      // so the position is not taken from it.
      if constexpr (std::endian::native == std::endian::little) return pos + std::countr_zero(stops) / 8;
      break;  // the byte-wise loop below finds it
    }
    pos += 8;
  }
  while (pos < text.size() && !kStringStops.stop[static_cast<unsigned char>(text[pos])]) ++pos;
  return pos;
}

std::string plural_type(Value::Type t) {
  switch (t) {
    case Value::Type::Null: return "null";
    case Value::Type::Bool: return "a boolean";
    case Value::Type::Negative: return "a negative integer";
    case Value::Type::Unsigned: return "an integer";
    case Value::Type::Fraction: return "a number with fraction or exponent";
    case Value::Type::String: return "a string";
    case Value::Type::Array: return "an array";
    case Value::Type::Object: return "an object";
  }
  return "a value";
}

std::string describe_number(const Number& n) {
  switch (n.type) {
    case Value::Type::Negative: return std::to_string(n.negative);
    case Value::Type::Unsigned: return std::to_string(n.unsigned_);
    default: return std::string(n.text);
  }
}

// Shared by the unsigned overloads. The number is scanned as 64 bits and narrowed only after the
// range check, so 70000 for a 16-bit target is an error and does not wrap to 4464. 1.0 and 1e3 are
// refused although they are whole, because scan_number types by spelling. On failure out keeps its
// value.
template <class T>
Expected<void> read_unsigned(Reader& r, T& out, std::string_view name) {
  if (r.peek() != Reader::Kind::Number) return std::unexpected(detail::type_error(r, name));
  Number n;
  if (!r.number(n)) return detail::syntax_failure(r);
  if (n.type != Value::Type::Unsigned) return std::unexpected("expected " + std::string(name) + ", found " + describe_number(n));
  if (n.unsigned_ > std::numeric_limits<T>::max())
    return std::unexpected("number " + std::to_string(n.unsigned_) + " out of range for " + std::string(name));
  out = static_cast<T>(n.unsigned_);
  return {};
}

}  // namespace

// ---- Reader -----------------------------------------------------------------

bool Reader::fail(std::string_view what) {
  // The first message wins: callers that give up afterwards often call fail again with a less
  // exact reason. The result is false on each path, so a caller can return it directly.
  if (!error_.empty()) return false;
  // The position is worked out only when an error occurs, by a walk from the start, so good input
  // pays nothing for it. Columns count bytes: a two-byte character moves the column by two.
  std::size_t line = 1, column = 1;
  for (std::size_t i = 0; i < pos_ && i < text_.size(); ++i) {
    if (text_[i] == '\n') ++line, column = 1;
    else ++column;
  }
  error_ = "parse error at line " + std::to_string(line) + ", column " + std::to_string(column) + ": ";
  error_ += what;
  return false;
}

// Only the four characters JSON allows; isspace would also let a form feed or a vertical tab
// through.
void Reader::skip_white_space() {
  while (pos_ < text_.size()) {
    const char c = text_[pos_];
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return;
    ++pos_;
  }
}

// Judges by the first byte alone and leaves it unread, so Kind::Bool for a 't' does not yet mean
// that "true" is there. White space before the value is consumed, and the scanning methods rely on
// pos_ standing exactly at the value afterwards. An empty result means that the reader has failed.
std::optional<Reader::Kind> Reader::peek() {
  if (failed()) return std::nullopt;
  // Tested before white space is skipped and only at the very start. Without it the input would
  // still be refused, but with a message about byte 0xEF.
  if (pos_ == 0 && text_.starts_with("\xEF\xBB\xBF")) {
    fail("byte-order mark before the JSON value");
    return std::nullopt;
  }
  skip_white_space();
  if (pos_ >= text_.size()) {
    fail("unexpected end of input; expected a value");
    return std::nullopt;
  }
  switch (text_[pos_]) {
    case 'n': return Kind::Null;
    case 't':
    case 'f': return Kind::Bool;
    case '"': return Kind::String;
    case '[': return Kind::Array;
    case '{': return Kind::Object;
    case '-': return Kind::Number;
    default:
      if (is_digit(text_[pos_])) return Kind::Number;
      fail("unexpected " + describe_char(text_[pos_]) + "; expected a value");
      return std::nullopt;
  }
}

// substr stops at the end of the input, so a cut-off "tru" compares unequal and nothing is read
// past the end. What follows the word is not looked at: "nullx" passes here and fails at the next
// step, which wants a comma, a closing bracket or the end.
bool Reader::expect_literal(std::string_view word) {
  if (text_.substr(pos_, word.size()) != word) return fail("invalid literal; expected " + std::string(word));
  pos_ += word.size();
  return true;
}

bool Reader::null() {
  // An empty result of peek is unequal to the kind too; its error is already recorded then, and
  // fail leaves that one in place.
  if (peek() != Kind::Null) return fail("expected null");
  return expect_literal("null");
}

bool Reader::boolean(bool& out) {
  if (peek() != Kind::Bool) return fail("expected true or false");
  out = text_[pos_] == 't';
  return expect_literal(out ? "true" : "false");
}

bool Reader::number(Number& out) {
  if (peek() != Kind::Number) return fail("expected a number");
  return scan_number(out);
}

// Needs pos_ at a '-' or a digit, as peek leaves it. The text is first matched against the JSON
// grammar, then typed: 12 is Unsigned, -12 is Negative, and 1.5, 1e2 and integers beyond 64 bits
// are Fraction, kept as text.
bool Reader::scan_number(Number& out) {
  const std::size_t start = pos_;
  const bool negative = text_[pos_] == '-';
  if (negative) ++pos_;
  const std::size_t digits = pos_;
  if (pos_ >= text_.size() || !is_digit(text_[pos_])) return fail("invalid number; expected a digit");
  // A leading zero stands alone. In 012 the scan ends after the 0, and the 1 is refused by the
  // step that looks for a comma, a closing bracket or the end.
  if (text_[pos_] == '0') ++pos_;
  else
    while (pos_ < text_.size() && is_digit(text_[pos_])) ++pos_;
  const std::size_t digits_end = pos_;
  bool integer = true;
  if (pos_ < text_.size() && text_[pos_] == '.') {
    integer = false;
    ++pos_;
    if (pos_ >= text_.size() || !is_digit(text_[pos_])) return fail("invalid number; expected a digit after '.'");
    while (pos_ < text_.size() && is_digit(text_[pos_])) ++pos_;
  }
  if (pos_ < text_.size() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
    integer = false;
    ++pos_;
    if (pos_ < text_.size() && (text_[pos_] == '+' || text_[pos_] == '-')) ++pos_;
    if (pos_ >= text_.size() || !is_digit(text_[pos_])) return fail("invalid number; expected a digit in the exponent");
    while (pos_ < text_.size() && is_digit(text_[pos_])) ++pos_;
  }
  // A view of the input, set for integers as well, and valid only as long as the input is.
  out.text = text_.substr(start, pos_ - start);

  if (integer) {
    // The magnitude, unless it overflows 64 bits.
    std::uint64_t value = 0;
    bool fits = true;
    for (std::size_t i = digits; i < digits_end && fits; ++i) {
      const auto d = static_cast<std::uint64_t>(text_[i] - '0');
      // Asks whether value * 10 + d would pass the maximum without computing it. With value
      // 1844674407370955161, d = 5 gives the limit 1844674407370955161 and fits, as
      // 18446744073709551615 is the maximum; d = 6 gives the limit 1844674407370955160 and does
      // not.
      if (value > (std::numeric_limits<std::uint64_t>::max() - d) / 10) fits = false;
      else value = value * 10 + d;
    }
    constexpr std::uint64_t kMinMagnitude = std::uint64_t{1} << 63;  // of INT64_MIN
    if (fits && !negative) {
      out.type = Value::Type::Unsigned;
      out.unsigned_ = value;
      return true;
    }
    if (fits && value == 0) {  // "-0" is zero
      out.type = Value::Type::Unsigned;
      out.unsigned_ = 0;
      return true;
    }
    if (fits && value <= kMinMagnitude) {
      out.type = Value::Type::Negative;
      // 2^63 has no positive int64_t, so negating after a cast would overflow; the minimum is
      // given directly.
      out.negative = value == kMinMagnitude ? std::numeric_limits<std::int64_t>::min()
                                            : -static_cast<std::int64_t>(value);
      return true;
    }
  }
  // A fraction, an exponent, or an integer too large for 64 bits: it must
  // still be a finite double.
  out.type = Value::Type::Fraction;
  // strtod needs a terminating NUL, which a view into the input does not have. Its result only
  // serves the test for infinity: 1e999 is refused, while a number too close to zero for a double
  // passes.
  const std::string copy(out.text);
  errno = 0;
  const double d = std::strtod(copy.c_str(), nullptr);
  if (!std::isfinite(d)) {
    // Back to the first character, so that the reported line and column are those of the number
    // and not of what follows it.
    pos_ = start;
    return fail("number overflow: " + copy);
  }
  return true;
}

// With out null the escape is checked just as strictly, but nothing is stored; skip uses this.
bool Reader::scan_escape(std::string* out) {
  // At the backslash.
  if (pos_ + 1 >= text_.size()) return fail("unexpected end of input in a string");
  const char e = text_[pos_ + 1];
  char plain = 0;
  switch (e) {
    case '"': plain = '"'; break;
    case '\\': plain = '\\'; break;
    case '/': plain = '/'; break;
    case 'b': plain = '\b'; break;
    case 'f': plain = '\f'; break;
    case 'n': plain = '\n'; break;
    case 'r': plain = '\r'; break;
    case 't': plain = '\t'; break;
    case 'u': break;
    // Moves onto the character after the backslash, so the reported column points at it.
    default: ++pos_; return fail("invalid escape " + describe_char(e) + " in a string");
  }
  if (e != 'u') {
    if (out) *out += plain;
    pos_ += 2;
    return true;
  }
  // `at` is the place of the backslash, and six bytes must be left for it, the 'u' and four
  // digits. The 'u' itself is for the caller to check. pos_ does not move, so a second escape can
  // be examined before the first is accepted.
  auto code_unit = [&](std::size_t at, std::uint32_t& unit) {
    if (at + 6 > text_.size()) return false;
    unit = 0;
    for (std::size_t k = at + 2; k < at + 6; ++k) {
      const int h = hex_digit(text_[k]);
      if (h < 0) return false;
      unit = unit * 16 + static_cast<std::uint32_t>(h);
    }
    return true;
  };
  std::uint32_t unit;
  if (!code_unit(pos_, unit)) return fail("invalid \\u escape; expected four hexadecimal digits");
  // A low surrogate is valid only as the second half of a pair, and the branch below consumes it
  // there; one met here stands alone.
  if (unit >= 0xDC00 && unit <= 0xDFFF) return fail("surrogate U+DC00..U+DFFF must follow U+D800..U+DBFF");
  if (unit >= 0xD800 && unit <= 0xDBFF) {
    std::uint32_t low;
    if (pos_ + 12 > text_.size() || text_[pos_ + 6] != '\\' || text_[pos_ + 7] != 'u' || !code_unit(pos_ + 6, low) ||
        low < 0xDC00 || low > 0xDFFF)
      return fail("surrogate U+D800..U+DBFF must be followed by U+DC00..U+DFFF");
    unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
    pos_ += 6;
  }
  if (out) append_utf8(*out, unit);
  pos_ += 6;
  return true;
}

// At the opening quote; appends the decoded value to *out when out is set.
bool Reader::scan_string(std::string* out) {
  ++pos_;
  while (true) {
    // Everything up to the next stop is appended at once; the stop is then the closing quote, an
    // escape, an error or a multi-byte character.
    const std::size_t run = pos_;
    pos_ = plain_run_end(text_, pos_);
    if (out) out->append(text_.data() + run, pos_ - run);
    if (pos_ >= text_.size()) return fail("unexpected end of input in a string");
    const auto c = static_cast<unsigned char>(text_[pos_]);
    if (c == '"') {
      ++pos_;
      return true;
    }
    if (c == '\\') {
      if (!scan_escape(out)) return false;
    } else if (c < 0x20) {
      static const char* const kHex = "0123456789ABCDEF";
      return fail(std::string("control character U+00") + kHex[c >> 4] + kHex[c & 0xF] +
                  " in a string must be escaped");
    } else {
      // All bytes of 0x80 or above stop a run, so no multi-byte character reaches out without this
      // check.
      const std::size_t n = utf8_sequence(text_.substr(pos_));
      if (n == 0) return fail("ill-formed UTF-8 byte in a string");
      if (out) out->append(text_.data() + pos_, n);
      pos_ += n;
    }
  }
}

bool Reader::string(std::string& out) {
  if (peek() != Kind::String) return fail("expected a string");
  // The old content goes before decoding, so after a failure out may hold the part decoded so far.
  out.clear();
  return scan_string(&out);
}

// Tries the cheapest way first. A plain run up to the closing quote is a view of the input.
// Otherwise the string is decoded, and if that changed nothing the result is still a view of the
// input. Only a string with escapes needs storage, which kept_ provides; when kept_ is not set,
// such a string is an error.
bool Reader::string_view(std::string_view& out) {
  if (peek() != Kind::String) return fail("expected a string");
  const std::size_t start = pos_ + 1;
  const std::size_t end = plain_run_end(text_, start);
  if (end < text_.size() && text_[end] == '"') {
    out = text_.substr(start, end - start);
    pos_ = end + 1;
    return true;
  }
  std::string decoded;
  if (!scan_string(&decoded)) return false;
  if (decoded.size() == pos_ - start - 1 && text_.compare(start, decoded.size(), decoded) == 0) {
    out = text_.substr(start, decoded.size());  // multi-byte characters, but no escapes
    return true;
  }
  if (!kept_) return fail("a string with escapes where none is accepted");
  // This view points into kept_ and not into the input, so it depends on the lifetime of that
  // storage.
  out = kept_->emplace_back(std::move(decoded));
  return true;
}

// Text that lies inside the input is returned as it is; other text, such as a key decoded into
// key_, is copied to kept_. With no kept_ the same view comes back and lasts only as long as its
// owner, which for key_ means until next_member decodes another key.
std::string_view Reader::keep(std::string_view text) {
  if (text.data() >= text_.data() && text.data() + text.size() <= text_.data() + text_.size()) return text;
  if (!kept_) return text;
  return kept_->emplace_back(text);
}

// Steps over the opening bracket and opens a level. started_ holds one flag for each open
// container, 0 until its first value, which decides whether a comma is due. The depth limit also
// bounds the recursion of skip and of read_value for a Value, which go one call deeper for each
// level.
bool Reader::enter() {
  if (depth_ >= kMaxDepth) return fail("nesting deeper than " + std::to_string(kMaxDepth) + " levels");
  ++depth_;
  started_.push_back(0);
  ++pos_;
  return true;
}

bool Reader::begin_array() {
  if (peek() != Kind::Array) return fail("expected an array");
  return enter();
}

bool Reader::begin_object() {
  if (peek() != Kind::Object) return fail("expected an object");
  return enter();
}

// Before the next value of the open array or object: answers in `more`
// whether one follows (after a comma, or first) or the container closes.
bool Reader::after_member_or_item(char close, bool& more) {
  if (failed()) return false;
  skip_white_space();
  if (pos_ >= text_.size()) return fail("unexpected end of input; expected ',' or '" + std::string(1, close) + "'");
  const bool started = started_.back() != 0;
  // Tested before the comma, so [] and [1] both end here. Dropping the flag brings back that of
  // the enclosing container.
  if (text_[pos_] == close) {
    ++pos_;
    --depth_;
    started_.pop_back();
    more = false;
    return true;
  }
  if (started) {
    if (text_[pos_] != ',')
      return fail("unexpected " + describe_char(text_[pos_]) + "; expected ',' or '" + std::string(1, close) + "'");
    ++pos_;
    skip_white_space();
    // Refuses [1,] with a message about the comma; the bracket would otherwise be reported only as
    // a missing value or key.
    if (pos_ < text_.size() && text_[pos_] == close) return fail("unexpected '" + std::string(1, close) + "' after ','");
  }
  started_.back() = 1;
  more = true;
  return true;
}

// False means either that the array has closed or that the input is wrong. A caller must ask
// failed() after its loop, as skip does.
bool Reader::next_item() {
  bool more = false;
  return after_member_or_item(']', more) && more;
}

// Leaves pos_ behind the colon, ready for the value. The key may be a view of key_, which a later
// call overwrites, also one made for a nested object. It must therefore be used or copied before
// the member's value is read. As with next_item, false covers both the end and a failure.
bool Reader::next_member(std::string_view& key) {
  bool more = false;
  if (!after_member_or_item('}', more) || !more) return false;
  skip_white_space();
  if (pos_ >= text_.size() || text_[pos_] != '"')
    return fail(pos_ >= text_.size() ? "unexpected end of input; expected a key"
                                     : "unexpected " + describe_char(text_[pos_]) + "; expected a key");
  // A key without escapes or multi-byte characters is a view of the input.
  const std::size_t start = pos_ + 1;
  const std::size_t end = plain_run_end(text_, start);
  if (end < text_.size() && text_[end] == '"') {
    key = text_.substr(start, end - start);
    pos_ = end + 1;
  } else {
    // Decoding starts again from the opening quote, since pos_ has not moved yet. One buffer is
    // reused for such keys, so they work without kept_.
    key_.clear();
    if (!scan_string(&key_)) return false;
    key = key_;
  }
  skip_white_space();
  if (pos_ >= text_.size() || text_[pos_] != ':')
    return fail(pos_ >= text_.size() ? "unexpected end of input; expected ':'"
                                     : "unexpected " + describe_char(text_[pos_]) + "; expected ':'");
  ++pos_;
  return true;
}

// A skipped value is checked as fully as one that is read, including its escapes, UTF-8 and
// duplicate keys, so an unwanted member cannot hide malformed input.
bool Reader::skip() {
  const auto kind = peek();
  if (!kind) return false;
  switch (*kind) {
    case Kind::Null: return null();
    case Kind::Bool: {
      bool b;
      return boolean(b);
    }
    case Kind::Number: {
      Number n;
      return scan_number(n);
    }
    case Kind::String: return scan_string(nullptr);
    case Kind::Array:
      if (!begin_array()) return false;
      while (next_item())
        if (!skip()) return false;
      return !failed();
    case Kind::Object: {
      if (!begin_object()) return false;
      KeySet keys;
      std::string_view key;
      while (next_member(key)) {
        // Must come before the nested skip, which may overwrite the buffer that key points into.
        if (!keys.insert(key)) return fail(detail::duplicate_key(key));
        if (!skip()) return false;
      }
      return !failed();
    }
  }
  return false;
}

bool Reader::finish() {
  if (failed()) return false;
  skip_white_space();
  // Only white space may follow the value, so "1 2" fails here at the 2.
  if (pos_ < text_.size()) return fail("unexpected " + describe_char(text_[pos_]) + " after the JSON value; expected end of input");
  return true;
}

// For error messages: looks at the next value without consuming it. Booleans and numbers are given
// by value, strings and containers by kind. A malformed value is recorded as the reader's error on
// the way.
std::string Reader::describe_next() {
  const auto kind = peek();
  if (!kind) return "an invalid value";
  switch (*kind) {
    case Kind::Null: return "null";
    case Kind::Bool: return text_[pos_] == 't' ? "true" : "false";
    case Kind::Number: {
      const std::size_t at = pos_;
      Number n;
      if (!scan_number(n)) return "an invalid number";
      // scan_number has moved past the number, so the cursor goes back for whoever reads it next.
      pos_ = at;
      return describe_number(n);
    }
    case Kind::String: return "a string";
    case Kind::Array: return "an array";
    case Kind::Object: return "an object";
  }
  return "a value";
}

namespace detail {

// Estimates how many values are left by taking the bytes from start to the current offset as the
// size of one. With 1,000,000 bytes left and 100 bytes used, the guess is 10,002. Below 64 KiB the
// answer is 0, meaning no guess. The cap keeps the estimate within 64 MiB: at 64 bytes a value, at
// most 1,048,576. Both max calls prevent a division by zero.
std::size_t likely_count(const Reader& r, std::size_t start, std::size_t bytes_per_value) {
  constexpr std::size_t kWorthGuessing = 64 << 10;  // bytes left
  constexpr std::size_t kMaxReserve = 64 << 20;     // bytes reserved
  const std::size_t left = r.size() - r.offset();
  if (left < kWorthGuessing) return 0;
  const std::size_t first = std::max<std::size_t>(r.offset() - start, 1);
  const std::size_t guess = left / first + 2;
  return std::min(guess, kMaxReserve / std::max<std::size_t>(bytes_per_value, 1));
}

}  // namespace detail

// Returns false for a key seen before. Up to 16 keys are compared one by one, which spares small
// objects the set. The sixteenth copies all of them into large_, which answers from then on;
// small_ stays full so that its size keeps choosing that way.
bool KeySet::insert(std::string_view key) {
  constexpr std::size_t kSmall = 16;
  if (small_.size() < kSmall) {
    for (const std::string& k : small_)
      if (k == key) return false;
    small_.emplace_back(key);
    if (small_.size() == kSmall) large_.insert(small_.begin(), small_.end());
    return true;
  }
  return large_.emplace(key).second;
}

// ---- Values -----------------------------------------------------------------

std::string Value::describe() const {
  switch (type) {
    case Type::Negative: return std::to_string(negative);
    case Type::Unsigned: return std::to_string(unsigned_);
    case Type::Fraction: return text;
    case Type::Bool: return boolean ? "true" : "false";
    // Strings, arrays and objects are named by kind, so their contents do not end up in messages.
    default: return plural_type(type);
  }
}

namespace detail {

// Leaf messages never contain ": "; a message that does already starts
// with the path of the value it is about.
bool has_path(const Error& e) { return e.find(": ") != std::string::npos; }

// Errors gain their path from the inside out. "expected a string" becomes "[2]: expected a
// string", then key_context makes it "names[2]: expected a string" and, one object further out,
// "a.names[2]: expected a string". The dot is left out before a bracket.
std::string index_context(std::size_t i, const Error& inner) {
  std::string head = "[" + std::to_string(i) + "]";
  if (!has_path(inner)) return head + ": " + inner;
  return head + (inner.starts_with("[") ? "" : ".") + inner;
}

std::string key_context(std::string_view key, const Error& inner) {
  std::string head(key);
  if (!has_path(inner)) return head + ": " + inner;
  return head + (inner.starts_with("[") ? "" : ".") + inner;
}

// The reader is not const because describe_next peeks, which skips white space and may record an
// error.
Error type_error(Reader& r, std::string_view expected) {
  return "expected " + std::string(expected) + ", found " + r.describe_next();
}

std::unexpected<Error> syntax_failure(const Reader& r) { return std::unexpected(r.error()); }

Error duplicate_key(std::string_view key) { return "duplicate key \"" + std::string(key) + "\""; }

Error missing_field(std::string_view key) { return "missing field \"" + std::string(key) + "\""; }

Error surplus_values(std::size_t values, std::size_t fields) {
  return "array of " + std::to_string(values) + " values for a record of " + std::to_string(fields) + " fields";
}

}  // namespace detail

Expected<void> read_value(Reader& r, std::string& out) {
  // Peeking first lets the message say what was found. r.string alone would only say what it
  // expected, and would mark the reader as failed.
  if (r.peek() != Reader::Kind::String) return std::unexpected(detail::type_error(r, "a string"));
  if (!r.string(out)) return detail::syntax_failure(r);
  return {};
}

// The result may point into the input or into the reader's kept strings, so it must not outlive
// either.
Expected<void> read_value(Reader& r, std::string_view& out) {
  if (r.peek() != Reader::Kind::String) return std::unexpected(detail::type_error(r, "a string"));
  if (!r.string_view(out)) return detail::syntax_failure(r);
  return {};
}

Expected<void> read_value(Reader& r, bool& out) {
  if (r.peek() != Reader::Kind::Bool) return std::unexpected(detail::type_error(r, "a boolean"));
  if (!r.boolean(out)) return detail::syntax_failure(r);
  return {};
}

Expected<void> read_value(Reader& r, std::uint64_t& out) { return read_unsigned(r, out, "an unsigned 64-bit integer"); }
Expected<void> read_value(Reader& r, std::uint32_t& out) { return read_unsigned(r, out, "an unsigned 32-bit integer"); }
Expected<void> read_value(Reader& r, std::uint16_t& out) { return read_unsigned(r, out, "an unsigned 16-bit integer"); }

// Numbers from zero up arrive as Unsigned and need the upper bound checked here:
// 9223372036854775808 is refused. Negative ones were already held to the int64_t range by
// scan_number.
Expected<void> read_value(Reader& r, std::int64_t& out) {
  constexpr std::string_view kName = "a signed 64-bit integer";
  if (r.peek() != Reader::Kind::Number) return std::unexpected(detail::type_error(r, kName));
  Number n;
  if (!r.number(n)) return detail::syntax_failure(r);
  if (n.type == Value::Type::Negative) {
    out = n.negative;
    return {};
  }
  if (n.type != Value::Type::Unsigned) return std::unexpected("expected " + std::string(kName) + ", found " + describe_number(n));
  if (n.unsigned_ > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
    return std::unexpected("number " + std::to_string(n.unsigned_) + " out of range for " + std::string(kName));
  out = static_cast<std::int64_t>(n.unsigned_);
  return {};
}

Expected<void> read_value(Reader& r, std::filesystem::path& out) {
  std::string s;
  if (auto v = read_value(r, s); !v) return v;
  // The system's own conversion of narrow text to a path is not UTF-8
  // everywhere (Windows takes the ANSI code page).
  out = platform::path_from_utf8(s);
  return {};
}

// Builds the tree in a local v and moves it over at the end, so a failed read leaves out as it
// was. Arrays and objects call this function again for their contents.
Expected<void> read_value(Reader& r, Value& out) {
  const auto kind = r.peek();
  if (!kind) return detail::syntax_failure(r);
  Value v;
  bool ok = false;
  switch (*kind) {
    case Reader::Kind::Null: ok = r.null(); break;
    case Reader::Kind::Bool:
      v.type = Value::Type::Bool;
      ok = r.boolean(v.boolean);
      break;
    case Reader::Kind::Number: {
      Number n;
      ok = r.number(n);
      v.type = n.type;
      v.negative = n.negative;
      v.unsigned_ = n.unsigned_;
      if (n.type == Value::Type::Fraction) v.text = n.text;
      break;
    }
    case Reader::Kind::String:
      v.type = Value::Type::String;
      ok = r.string(v.text);
      break;
    case Reader::Kind::Array:
      v.type = Value::Type::Array;
      ok = r.begin_array();
      while (ok && r.next_item()) {
        Value item;
        ok = read_value(r, item).has_value();
        v.items.push_back(std::move(item));
      }
      // The loop also ends when next_item fails, so a closed array has to be told from a broken
      // one.
      ok = ok && !r.failed();
      break;
    case Reader::Kind::Object: {
      v.type = Value::Type::Object;
      KeySet keys;
      ok = r.begin_object();
      std::string_view key;
      while (ok && r.next_member(key)) {
        if (!keys.insert(key)) return std::unexpected(detail::duplicate_key(key));
        // Copied before the value is read: a nested object may overwrite the buffer behind key.
        std::string name(key);
        Value item;
        ok = read_value(r, item).has_value();
        v.members.emplace_back(std::move(name), std::move(item));
      }
      ok = ok && !r.failed();
      break;
    }
  }
  if (!ok) return detail::syntax_failure(r);
  out = std::move(v);
  return {};
}

Expected<Value> parse(std::string_view text) { return read<Value>(text); }

// ---- Writing ----------------------------------------------------------------

Expected<Written> write_value(const std::string& v) {
  if (!text::is_valid_utf8(v)) return std::unexpected("text contains invalid UTF-8 characters");
  return Written(v);
}
Expected<Written> write_value(std::string_view v) {
  if (!text::is_valid_utf8(v)) return std::unexpected("text contains invalid UTF-8 characters");
  return Written(std::string(v));
}
Expected<Written> write_value(bool v) { return Written(v); }
Expected<Written> write_value(std::uint64_t v) { return Written(v); }
Expected<Written> write_value(std::uint32_t v) { return Written(v); }
Expected<Written> write_value(std::uint16_t v) { return Written(v); }
Expected<Written> write_value(std::int64_t v) { return Written(v); }

// The check comes before the first write, so out is unchanged on failure. Multi-byte characters
// are copied as they are; only the quote, the backslash and control characters are escaped.
Expected<void> append_string(std::string& out, std::string_view text) {
  if (!text::is_valid_utf8(text)) return std::unexpected("text contains invalid UTF-8 characters");
  static constexpr char kHex[] = "0123456789abcdef";
  out.reserve(out.size() + text.size() + 2);
  out.push_back('"');
  std::size_t plain = 0;  // start of the run not yet appended
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    // Appends the run before the special byte and leaves that byte out, since its escape replaces
    // it.
    out.append(text, plain, i - plain);
    plain = i + 1;
    out.push_back('\\');
    switch (c) {
      case '"': out.push_back('"'); break;
      case '\\': out.push_back('\\'); break;
      case '\b': out.push_back('b'); break;
      case '\f': out.push_back('f'); break;
      case '\n': out.push_back('n'); break;
      case '\r': out.push_back('r'); break;
      case '\t': out.push_back('t'); break;
      default:
        out.append("u00");
        out.push_back(kHex[c >> 4]);
        out.push_back(kHex[c & 0xF]);
        break;
    }
  }
  out.append(text, plain, text.size() - plain);
  out.push_back('"');
  return {};
}

// The largest value, 18446744073709551615, has exactly 20 digits, so to_chars cannot run out of
// room and its error code needs no check.
void append_number(std::string& out, std::uint64_t n) {
  char digits[20];
  const auto end = std::to_chars(digits, digits + sizeof digits, n).ptr;
  out.append(digits, end);
}

Expected<Written> write_value(const std::filesystem::path& v) {
  // A name the text cannot hold exactly (bytes that are no UTF-8 on Linux,
  // an unpaired surrogate on Windows) is refused: stored, it would name
  // another file.
  std::string utf8 = platform::path_text(v);
  // Valid UTF-8 alone is not enough: converting back and comparing also catches a conversion that
  // lost part of the name.
  if (!text::is_valid_utf8(utf8) || platform::path_from_utf8(utf8) != v)
    return std::unexpected("path contains invalid UTF-8 characters");
  return Written(utf8);
}

}  // namespace velmora::json
