// Strict JSON reading and writing for every record of the launcher.
//
// A record is a plain struct; it becomes readable and writable by declaring
// its fields once, in order:
//
//   template <> struct json::Record<NewsItem> {
//     static const json::Fields<NewsItem>& fields() {
//       static const json::Fields<NewsItem> f = {
//           json::field("id", &NewsItem::id),
//           json::field("title", &NewsItem::title),
//           json::required("path", &NewsItem::path)};
//       return f;
//     }
//   };
//
// Reading rules, the same for every record:
// - the text is exactly one JSON value with only JSON white space (space,
//   tab, CR, LF) around it: no byte-order mark, no second value, no NUL;
// - a key given twice in one object rejects the document, also inside a
//   value that is skipped;
// - keys match exactly (after escapes are decoded); unknown keys are skipped
//   whatever their value, but that value must be valid JSON all the same;
// - a missing key keeps the member's default (from the struct's initialiser),
//   a missing required key rejects the document;
// - types are strict: strings only from strings, integers only from numbers
//   without fraction or exponent and inside the member's range ("-0" is 0),
//   booleans only from true/false; null only for std::optional members;
// - strings must be well-formed UTF-8 without raw control characters, with
//   valid escapes and surrogate pairs; numbers follow the JSON grammar, and a
//   number with fraction or exponent must fit a double;
// - nesting deeper than kMaxDepth arrays and objects rejects the document;
// - a record may also be written as an array of its field values in
//   declaration order (missing trailing values keep their defaults).
//
// A record may hold std::string_view members instead of strings when it is
// read with a store for texts (see read_in_place): the views then point into
// the document itself, or into the store for a text written with escapes.
//
// The document is decoded straight into the record while it is scanned, in
// one pass, without an intermediate tree. Errors are short English
// descriptions: a grammar error gives its place ("parse error at line 1,
// column 9: ..."), a value of the wrong type or range the path to it
// ("servers[0]: missing field \"api_base\"").
//
// Pure functions; safe on any thread.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <deque>
#include <expected>
#include <filesystem>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace velmora::json {

using Error = std::string;
template <class T>
using Expected = std::expected<T, Error>;
using Written = nlohmann::ordered_json;

// Deeper nesting of arrays and objects than this is refused: no record of
// ours comes close, and a hostile document must not exhaust the stack.
inline constexpr std::size_t kMaxDepth = 256;

// ---- A parsed value of any shape ---------------------------------------------

struct Value {
  enum class Type { Null, Bool, Negative, Unsigned, Fraction, String, Array, Object };
  Type type = Type::Null;
  bool boolean = false;
  std::int64_t negative = 0;    // Negative: an integer below zero
  std::uint64_t unsigned_ = 0;  // Unsigned: an integer of zero or more
  std::string text;             // String: its value; Fraction: the number as written
  std::vector<Value> items;     // Array
  std::vector<std::pair<std::string, Value>> members;  // Object, in document order

  // A short description of the value for messages: "a string", "-1", ...
  std::string describe() const;
};

// ---- The scanner ------------------------------------------------------------

// A number as scanned: an integer that fits 64 bits (Negative or Unsigned),
// or anything else (Fraction: fraction, exponent, or an integer too large).
struct Number {
  Value::Type type = Value::Type::Unsigned;
  std::int64_t negative = 0;
  std::uint64_t unsigned_ = 0;
  std::string_view text;  // as written
};

// A strict pull parser over one document. The decoding functions below ask
// it for one value at a time; it checks the grammar as it goes. After the
// first grammar error every call fails and error() tells what and where.
class Reader {
 public:
  enum class Kind { Null, Bool, Number, String, Array, Object };

  // `kept`, when given, holds the decoded texts of strings with escapes
  // that are read as views (string_view, keep); it must outlive the views.
  explicit Reader(std::string_view text, std::deque<std::string>* kept = nullptr) : text_(text), kept_(kept) {}

  // The kind of the value that starts here (white space skipped); none after
  // a grammar error (a character that starts no value, or the end).
  std::optional<Kind> peek();

  bool null();
  bool boolean(bool& out);
  bool number(Number& out);
  // The string's value, escapes decoded, replacing `out`.
  bool string(std::string& out);
  // The string's value as a view: of the input when it holds no escapes,
  // otherwise of its decoded text, kept in the reader's store. Without a
  // store a string with escapes fails.
  bool string_view(std::string_view& out);
  // `text` itself when it is part of the input, otherwise a copy kept in
  // the reader's store (for a key of next_member that had escapes); without
  // a store, `text` as it is.
  std::string_view keep(std::string_view text);
  // Skips one value of any kind, checking it in full.
  bool skip();

  // An array: begin_array(), then next_item() before each value until it
  // answers false (at the closing bracket, or on a grammar error).
  bool begin_array();
  bool next_item();
  // An object: begin_object(), then next_member(key) before each value until
  // it answers false. The key stays valid until the next call on the reader.
  // Duplicate keys are the caller's to find (see KeySet).
  bool begin_object();
  bool next_member(std::string_view& key);

  // After the value: only white space up to the end.
  bool finish();

  // The value starting here in a few words ("a string", "-1", "true") for
  // a type error; a number is scanned (and may be a grammar error).
  std::string describe_next();

  bool failed() const { return !error_.empty(); }
  const Error& error() const { return error_; }
  // Bytes of the document read so far, and in all.
  std::size_t offset() const { return pos_; }
  std::size_t size() const { return text_.size(); }
  // Records a grammar error at the current place (the first one counts).
  bool fail(std::string_view what);

 private:
  void skip_white_space();
  bool expect_literal(std::string_view word);
  bool scan_string(std::string* out);
  bool scan_escape(std::string* out);
  bool scan_number(Number& out);
  bool enter();
  bool after_member_or_item(char close, bool& more);

  std::string_view text_;
  std::size_t pos_ = 0;
  std::size_t depth_ = 0;
  // Per open array or object: whether a value has been read in it yet.
  std::vector<unsigned char> started_;  // 0 or 1; bytes are quicker to flip than bits
  std::string key_;  // the decoded key of next_member when it had escapes
  std::deque<std::string>* kept_ = nullptr;
  Error error_;
};

// The keys met in one object, to find one given twice: few keys are compared
// directly, many go through a hash set.
class KeySet {
 public:
  // False when `key` was already there.
  bool insert(std::string_view key);

 private:
  std::vector<std::string> small_;
  std::unordered_set<std::string> large_;
};

// ---- Field declarations ----------------------------------------------------

template <class R>
struct Record;  // specialised per record type with `static const Fields<R>& fields()`

template <class R>
concept IsRecord = requires { Record<R>::fields(); };

template <class R>
struct Field {
  std::string_view key;
  bool required = false;
  std::function<Expected<void>(Reader&, R&)> read;
  std::function<Expected<Written>(const R&)> write;
};

template <class R>
using Fields = std::vector<Field<R>>;

// ---- Reading values ---------------------------------------------------------
//
// Each reads the value at the reader's place into `out`. A type or range
// error is returned with the path inside the value; after a grammar error
// the returned message does not matter (read() reports the reader's).

Expected<void> read_value(Reader& r, std::string& out);
// A view, for a reader with a store (see Reader::string_view).
Expected<void> read_value(Reader& r, std::string_view& out);
Expected<void> read_value(Reader& r, bool& out);
Expected<void> read_value(Reader& r, std::uint64_t& out);
Expected<void> read_value(Reader& r, std::uint32_t& out);
Expected<void> read_value(Reader& r, std::uint16_t& out);
Expected<void> read_value(Reader& r, std::int64_t& out);
Expected<void> read_value(Reader& r, std::filesystem::path& out);
// Any JSON value as a tree.
Expected<void> read_value(Reader& r, Value& out);

template <class T>
Expected<void> read_value(Reader& r, std::optional<T>& out);
template <class T>
Expected<void> read_value(Reader& r, std::vector<T>& out);
template <class T>
Expected<void> read_value(Reader& r, std::map<std::string, T>& out);
template <class T>
Expected<void> read_value(Reader& r, std::unordered_map<std::string, T>& out);
template <IsRecord R>
Expected<void> read_value(Reader& r, R& out);

namespace detail {
std::string index_context(std::size_t i, const Error& inner);
std::string key_context(std::string_view key, const Error& inner);
// "expected {expected}, found {the value at the reader's place}".
Error type_error(Reader& r, std::string_view expected);
// The grammar error already recorded in the reader, as a failed result.
std::unexpected<Error> syntax_failure(const Reader& r);
Error duplicate_key(std::string_view key);
Error missing_field(std::string_view key);
Error surplus_values(std::size_t values, std::size_t fields);

// How many values a large array or object likely holds, guessed after its
// first value (which ended at the reader's place and began at `start`) from
// the bytes left: a size to reserve, so that a long list is not copied as it
// grows. Small documents get no guess; `bytes_per_value` bounds the guess to
// a few times the document's size.
std::size_t likely_count(const Reader& r, std::size_t start, std::size_t bytes_per_value);

// Reads an object or array as `out`'s members: `member(key, r)` reads one
// member's value. The object's keys must differ.
template <class Member>
Expected<void> read_object(Reader& r, std::string_view expected, Member&& member) {
  if (r.peek() != Reader::Kind::Object) return std::unexpected(type_error(r, expected));
  if (!r.begin_object()) return syntax_failure(r);
  std::string_view key;
  while (r.next_member(key)) {
    if (auto m = member(key); !m) return m;
  }
  if (r.failed()) return syntax_failure(r);
  return {};
}

// Reads the object members of a map; `put(key, value)` answers false for a
// key already there.
template <class Map>
Expected<void> read_map(Reader& r, Map& out) {
  Map result;
  std::size_t count = 0;
  const std::size_t start = r.offset();
  auto read = read_object(r, "an object", [&](std::string_view key) -> Expected<void> {
    std::string name(key);
    typename Map::mapped_type value{};
    if (auto v = read_value(r, value); !v) return std::unexpected(key_context(name, v.error()));
    if (!result.emplace(std::move(name), std::move(value)).second) return std::unexpected(duplicate_key(key));
    if constexpr (requires { result.reserve(count); }) {
      if (count++ == 0) result.reserve(likely_count(r, start, sizeof(typename Map::value_type) + 64));
    }
    return {};
  });
  if (!read) return read;
  out = std::move(result);
  return {};
}
}  // namespace detail

template <class T>
Expected<void> read_value(Reader& r, std::optional<T>& out) {
  if (r.peek() == Reader::Kind::Null) {
    if (!r.null()) return detail::syntax_failure(r);
    out.reset();
    return {};
  }
  T inner{};
  if (auto v = read_value(r, inner); !v) return v;
  out = std::move(inner);
  return {};
}

template <class T>
Expected<void> read_value(Reader& r, std::vector<T>& out) {
  if (r.peek() != Reader::Kind::Array) return std::unexpected(detail::type_error(r, "an array"));
  if (!r.begin_array()) return detail::syntax_failure(r);
  std::vector<T> result;
  for (std::size_t i = 0; r.next_item(); ++i) {
    const std::size_t start = r.offset();
    T item{};
    if (auto v = read_value(r, item); !v) return std::unexpected(detail::index_context(i, v.error()));
    if (i == 0) result.reserve(detail::likely_count(r, start, sizeof(T)));
    result.push_back(std::move(item));
  }
  if (r.failed()) return detail::syntax_failure(r);
  out = std::move(result);
  return {};
}

template <class T>
Expected<void> read_value(Reader& r, std::map<std::string, T>& out) {
  return detail::read_map(r, out);
}

template <class T>
Expected<void> read_value(Reader& r, std::unordered_map<std::string, T>& out) {
  return detail::read_map(r, out);
}

namespace detail {

// Which of a record's fields were met; no allocation for the usual few.
class FieldsSeen {
 public:
  explicit FieldsSeen(std::size_t n) {
    if (n > kInline) more_.assign(n, false);
  }
  bool operator[](std::size_t i) const { return more_.empty() ? inline_[i] : static_cast<bool>(more_[i]); }
  void set(std::size_t i) {
    if (more_.empty()) inline_[i] = true;
    else more_[i] = true;
  }

 private:
  static constexpr std::size_t kInline = 32;
  std::array<bool, kInline> inline_{};
  std::vector<bool> more_;
};

// A record written as an object: known keys go to their fields, others are
// skipped; every key may appear once.
template <IsRecord R>
Expected<void> read_record_object(Reader& r, R& out) {
  const Fields<R>& fields = Record<R>::fields();
  FieldsSeen seen(fields.size());
  KeySet unknown;
  auto read = read_object(r, "an object", [&](std::string_view key) -> Expected<void> {
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (fields[i].key != key) continue;
      if (seen[i]) return std::unexpected(duplicate_key(key));
      seen.set(i);
      if (auto v = fields[i].read(r, out); !v) return std::unexpected(key_context(fields[i].key, v.error()));
      return {};
    }
    if (!unknown.insert(key)) return std::unexpected(duplicate_key(key));
    if (!r.skip()) return syntax_failure(r);
    return {};
  });
  if (!read) return read;
  for (std::size_t i = 0; i < fields.size(); ++i)
    if (fields[i].required && !seen[i]) return std::unexpected(missing_field(fields[i].key));
  return {};
}

// A record written as an array of its field values in declaration order.
template <IsRecord R>
Expected<void> read_record_array(Reader& r, R& out) {
  const Fields<R>& fields = Record<R>::fields();
  if (!r.begin_array()) return syntax_failure(r);
  std::size_t count = 0;
  for (; r.next_item(); ++count) {
    if (count >= fields.size()) {
      if (!r.skip()) return syntax_failure(r);
      continue;
    }
    if (auto v = fields[count].read(r, out); !v) return std::unexpected(key_context(fields[count].key, v.error()));
  }
  if (r.failed()) return syntax_failure(r);
  if (count > fields.size()) return std::unexpected(surplus_values(count, fields.size()));
  for (std::size_t i = count; i < fields.size(); ++i)
    if (fields[i].required) return std::unexpected(missing_field(fields[i].key));
  return {};
}

}  // namespace detail

template <IsRecord R>
Expected<void> read_value(Reader& r, R& out) {
  R result{};
  Expected<void> read;
  const auto kind = r.peek();
  if (kind == Reader::Kind::Object) read = detail::read_record_object(r, result);
  else if (kind == Reader::Kind::Array) read = detail::read_record_array(r, result);
  else return std::unexpected(detail::type_error(r, "an object"));
  if (!read) return read;
  out = std::move(result);
  return {};
}

// ---- Writing values ---------------------------------------------------------

Expected<Written> write_value(const std::string& v);
Expected<Written> write_value(std::string_view v);
Expected<Written> write_value(bool v);
Expected<Written> write_value(std::uint64_t v);
Expected<Written> write_value(std::uint32_t v);
Expected<Written> write_value(std::uint16_t v);
Expected<Written> write_value(std::int64_t v);
// A path is written as its UTF-8 text; a path that is no valid UTF-8 fails
// with "path contains invalid UTF-8 characters".
Expected<Written> write_value(const std::filesystem::path& v);

template <class T>
Expected<Written> write_value(const std::optional<T>& v);
template <class T>
Expected<Written> write_value(const std::vector<T>& v);
template <class T>
Expected<Written> write_value(const std::map<std::string, T>& v);
template <class T>
Expected<Written> write_value(const std::unordered_map<std::string, T>& v);
template <IsRecord R>
Expected<Written> write_value(const R& record);

template <class T>
Expected<Written> write_value(const std::optional<T>& v) {
  if (!v) return Written(nullptr);
  return write_value(*v);
}

template <class T>
Expected<Written> write_value(const std::vector<T>& v) {
  Written out = Written::array();
  for (const auto& item : v) {
    auto w = write_value(item);
    if (!w) return w;
    out.push_back(std::move(*w));
  }
  return out;
}

namespace detail {
// Adds a member to an object being written. The keys of a map and of a
// record's fields are unique by construction, so the member is appended
// without looking for an earlier one with its key (which would make writing
// an object of n members take n * n / 2 key comparisons).
inline void append_member(Written& object, std::string key, Written value) {
  object.get_ref<Written::object_t&>().emplace_back(std::move(key), std::move(value));
}

template <class Map>
Expected<Written> write_map(const Map& v) {
  Written out = Written::object();
  for (const auto& [key, item] : v) {
    auto w = write_value(item);
    if (!w) return w;
    append_member(out, key, std::move(*w));
  }
  return out;
}
}  // namespace detail

template <class T>
Expected<Written> write_value(const std::map<std::string, T>& v) {
  return detail::write_map(v);
}

// The members in the order of their keys: a map without an order of its
// own (whose order depends on how it was filled) is written the same way
// every time.
template <class T>
Expected<Written> write_value(const std::unordered_map<std::string, T>& v) {
  std::vector<const std::pair<const std::string, T>*> members;
  members.reserve(v.size());
  for (const auto& member : v) members.push_back(&member);
  std::sort(members.begin(), members.end(), [](const auto* a, const auto* b) { return a->first < b->first; });
  Written out = Written::object();
  for (const auto* member : members) {
    auto w = write_value(member->second);
    if (!w) return w;
    detail::append_member(out, member->first, std::move(*w));
  }
  return out;
}

template <IsRecord R>
Expected<Written> write_value(const R& record) {
  Written out = Written::object();
  for (const auto& f : Record<R>::fields()) {
    auto w = f.write(record);
    if (!w) return w;
    if (w->is_discarded()) continue;  // a field_unless_default at its default
    detail::append_member(out, std::string(f.key), std::move(*w));
  }
  return out;
}

// ---- Declaring fields -------------------------------------------------------

template <class R, class M>
Field<R> field(std::string_view key, M R::*member) {
  return Field<R>{
      key,
      false,
      [member](Reader& reader, R& r) { return read_value(reader, r.*member); },
      [member](const R& r) { return write_value(r.*member); },
  };
}

// A field whose key is written only when it holds another value than its
// default: files and replies that do not use it stay as they were without
// it.
template <class R, class M>
Field<R> field_unless_default(std::string_view key, M R::*member) {
  Field<R> f = field(key, member);
  f.write = [member](const R& r) -> Expected<Written> {
    if (r.*member == M{}) return Written(Written::value_t::discarded);
    return write_value(r.*member);
  };
  return f;
}

template <class R, class M>
Field<R> required(std::string_view key, M R::*member) {
  Field<R> f = field(key, member);
  f.required = true;
  return f;
}

// ---- Documents ---------------------------------------------------------------

namespace detail {
// One document holding a T, read through `r`.
template <class T>
Expected<T> read_document(Reader& r) {
  T out{};
  auto v = read_value(r, out);
  if (r.failed()) return std::unexpected(r.error());
  if (!v) return std::unexpected(v.error());
  if (!r.finish()) return std::unexpected(r.error());
  return out;
}
}  // namespace detail

// Parses `text` as one document holding a T.
template <class T>
Expected<T> read(std::string_view text) {
  Reader r(text);
  return detail::read_document<T>(r);
}

// The same for a T whose texts may be views (std::string_view members): they
// point into `text` or into `kept`, and stay valid while both do.
template <class T>
Expected<T> read_in_place(std::string_view text, std::deque<std::string>& kept) {
  Reader r(text, &kept);
  return detail::read_document<T>(r);
}

// Parses one JSON document of any shape strictly (see the rules above).
Expected<Value> parse(std::string_view text);

// Serialises `value`: compact (indent < 0) or pretty with `indent` spaces per
// level. Non-ASCII text is written as UTF-8, not escaped.
template <class T>
Expected<std::string> write(const T& value, int indent = -1) {
  auto w = write_value(value);
  if (!w) return std::unexpected(w.error());
  return w->dump(indent, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

// ---- Writing large documents in one pass ------------------------------------
//
// For a document too large to build as a tree of values first (the digest
// cache of a game folder of many thousand files): its text is appended
// piece by piece, the same text that write() gives for the same value in
// compact form.

// The JSON string of `text`: quoted, with the quotation mark, the backslash
// and the control characters U+0000..U+001F escaped (\b \f \n \r \t, the
// others as \u00XX), everything else as it is. Text that is not valid UTF-8
// is refused, as write() refuses it, and nothing is appended.
Expected<void> append_string(std::string& out, std::string_view text);
// The decimal digits of `n`.
void append_number(std::string& out, std::uint64_t n);

}  // namespace velmora::json
