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
// - the text is exactly one JSON value with only JSON white space around it
//   (no byte-order mark, no second value);
// - a key given twice in one object rejects the document;
// - keys match exactly; unknown keys are skipped whatever their value;
// - a missing key keeps the member's default (from the struct's initialiser),
//   a missing required key rejects the document;
// - types are strict: strings only from strings, integers only from numbers
//   without fraction or exponent and inside the member's range, booleans only
//   from true/false; null only for std::optional members;
// - a record may also be written as an array of its field values in
//   declaration order (missing trailing values keep their defaults).
//
// Errors are short English descriptions naming where the problem is
// ("servers[0]: missing field \"api_base\"").
//
// Pure functions; safe on any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace velmora::json {

using Error = std::string;
template <class T>
using Expected = std::expected<T, Error>;
using Written = nlohmann::ordered_json;

// ---- The parsed document ---------------------------------------------------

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

// Parses one JSON document strictly (see the rules above).
Expected<Value> parse(std::string_view text);

// ---- Field declarations ----------------------------------------------------

template <class R>
struct Record;  // specialised per record type with `static const Fields<R>& fields()`

template <class R>
concept IsRecord = requires { Record<R>::fields(); };

template <class R>
struct Field {
  std::string_view key;
  bool required = false;
  std::function<Expected<void>(const Value&, R&)> read;
  std::function<Expected<Written>(const R&)> write;
};

template <class R>
using Fields = std::vector<Field<R>>;

// ---- Reading values ---------------------------------------------------------

Expected<void> read_value(const Value& v, std::string& out);
Expected<void> read_value(const Value& v, bool& out);
Expected<void> read_value(const Value& v, std::uint64_t& out);
Expected<void> read_value(const Value& v, std::uint32_t& out);
Expected<void> read_value(const Value& v, std::uint16_t& out);
Expected<void> read_value(const Value& v, std::int64_t& out);
Expected<void> read_value(const Value& v, std::filesystem::path& out);

template <class T>
Expected<void> read_value(const Value& v, std::optional<T>& out);
template <class T>
Expected<void> read_value(const Value& v, std::vector<T>& out);
template <class T>
Expected<void> read_value(const Value& v, std::map<std::string, T>& out);
template <IsRecord R>
Expected<void> read_value(const Value& v, R& out);

namespace detail {
std::string index_context(std::size_t i, const Error& inner);
std::string key_context(std::string_view key, const Error& inner);
Error type_error(const Value& v, std::string_view expected);
}  // namespace detail

template <class T>
Expected<void> read_value(const Value& v, std::optional<T>& out) {
  if (v.type == Value::Type::Null) {
    out.reset();
    return {};
  }
  T inner{};
  if (auto r = read_value(v, inner); !r) return r;
  out = std::move(inner);
  return {};
}

template <class T>
Expected<void> read_value(const Value& v, std::vector<T>& out) {
  if (v.type != Value::Type::Array) return std::unexpected(detail::type_error(v, "an array"));
  std::vector<T> result;
  result.reserve(v.items.size());
  for (std::size_t i = 0; i < v.items.size(); ++i) {
    T item{};
    if (auto r = read_value(v.items[i], item); !r) return std::unexpected(detail::index_context(i, r.error()));
    result.push_back(std::move(item));
  }
  out = std::move(result);
  return {};
}

template <class T>
Expected<void> read_value(const Value& v, std::map<std::string, T>& out) {
  if (v.type != Value::Type::Object) return std::unexpected(detail::type_error(v, "an object"));
  std::map<std::string, T> result;
  for (const auto& [key, item] : v.members) {
    T value{};
    if (auto r = read_value(item, value); !r) return std::unexpected(detail::key_context(key, r.error()));
    result.emplace(key, std::move(value));
  }
  out = std::move(result);
  return {};
}

template <IsRecord R>
Expected<void> read_value(const Value& v, R& out) {
  const Fields<R>& fields = Record<R>::fields();
  R result{};
  if (v.type == Value::Type::Object) {
    std::vector<bool> seen(fields.size(), false);
    for (const auto& [key, item] : v.members) {
      for (std::size_t i = 0; i < fields.size(); ++i) {
        if (fields[i].key != key) continue;
        seen[i] = true;
        if (auto r = fields[i].read(item, result); !r) return std::unexpected(detail::key_context(key, r.error()));
        break;
      }
    }
    for (std::size_t i = 0; i < fields.size(); ++i)
      if (fields[i].required && !seen[i])
        return std::unexpected("missing field \"" + std::string(fields[i].key) + "\"");
  } else if (v.type == Value::Type::Array) {
    if (v.items.size() > fields.size())
      return std::unexpected("array of " + std::to_string(v.items.size()) + " values for a record of " +
                             std::to_string(fields.size()) + " fields");
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (i >= v.items.size()) {
        if (fields[i].required) return std::unexpected("missing field \"" + std::string(fields[i].key) + "\"");
        continue;
      }
      if (auto r = fields[i].read(v.items[i], result); !r)
        return std::unexpected(detail::key_context(fields[i].key, r.error()));
    }
  } else {
    return std::unexpected(detail::type_error(v, "an object"));
  }
  out = std::move(result);
  return {};
}

// ---- Writing values ---------------------------------------------------------

Expected<Written> write_value(const std::string& v);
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

template <class T>
Expected<Written> write_value(const std::map<std::string, T>& v) {
  Written out = Written::object();
  for (const auto& [key, item] : v) {
    auto w = write_value(item);
    if (!w) return w;
    out[key] = std::move(*w);
  }
  return out;
}

template <IsRecord R>
Expected<Written> write_value(const R& record) {
  Written out = Written::object();
  for (const auto& f : Record<R>::fields()) {
    auto w = f.write(record);
    if (!w) return w;
    out[std::string(f.key)] = std::move(*w);
  }
  return out;
}

// ---- Declaring fields -------------------------------------------------------

template <class R, class M>
Field<R> field(std::string_view key, M R::*member) {
  return Field<R>{
      key,
      false,
      [member](const Value& v, R& r) { return read_value(v, r.*member); },
      [member](const R& r) { return write_value(r.*member); },
  };
}

template <class R, class M>
Field<R> required(std::string_view key, M R::*member) {
  Field<R> f = field(key, member);
  f.required = true;
  return f;
}

// ---- Documents ---------------------------------------------------------------

// Parses `text` as one document holding a T.
template <class T>
Expected<T> read(std::string_view text) {
  auto doc = parse(text);
  if (!doc) return std::unexpected(doc.error());
  T out{};
  if (auto r = read_value(*doc, out); !r) return std::unexpected(r.error());
  return out;
}

// Serialises `value`: compact (indent < 0) or pretty with `indent` spaces per
// level. Non-ASCII text is written as UTF-8, not escaped.
template <class T>
Expected<std::string> write(const T& value, int indent = -1) {
  auto w = write_value(value);
  if (!w) return std::unexpected(w.error());
  return w->dump(indent, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace velmora::json
