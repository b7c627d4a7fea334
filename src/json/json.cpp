#include "json/json.h"

#include <unordered_set>

namespace velmora::json {

namespace {

// Deeper nesting than this is refused: no record of ours comes close, and a
// hostile document must not exhaust the stack of the code that walks it.
constexpr std::size_t kMaxDepth = 256;

// Builds a Value tree from nlohmann's SAX events, refusing duplicate keys.
class Builder : public nlohmann::json_sax<nlohmann::json> {
 public:
  Value result;
  Error error;

  bool null() override { return put(Value{}); }
  bool boolean(bool v) override {
    Value x;
    x.type = Value::Type::Bool;
    x.boolean = v;
    return put(std::move(x));
  }
  bool number_integer(number_integer_t v) override {
    Value x;
    if (v < 0) {
      x.type = Value::Type::Negative;
      x.negative = v;
    } else {
      x.type = Value::Type::Unsigned;
      x.unsigned_ = static_cast<std::uint64_t>(v);
    }
    return put(std::move(x));
  }
  bool number_unsigned(number_unsigned_t v) override {
    Value x;
    x.type = Value::Type::Unsigned;
    x.unsigned_ = v;
    return put(std::move(x));
  }
  bool number_float(number_float_t, const string_t& s) override {
    Value x;
    x.type = Value::Type::Fraction;
    x.text = s;
    return put(std::move(x));
  }
  bool string(string_t& s) override {
    Value x;
    x.type = Value::Type::String;
    x.text = std::move(s);
    return put(std::move(x));
  }
  bool binary(binary_t&) override { return fail("binary values are not JSON"); }
  bool start_object(std::size_t) override {
    Value x;
    x.type = Value::Type::Object;
    return open(std::move(x));
  }
  bool key(string_t& k) override {
    Frame& f = stack_.back();
    if (!f.keys.insert(k).second) return fail("duplicate key \"" + k + "\"");
    f.pending_key = std::move(k);
    return true;
  }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override {
    Value x;
    x.type = Value::Type::Array;
    return open(std::move(x));
  }
  bool end_array() override { return close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) override {
    if (error.empty()) {
      std::string what = ex.what();
      // Drop the library's "[json.exception.parse_error.101] " prefix.
      if (auto p = what.find("] "); p != std::string::npos && what.starts_with("[json.exception")) what.erase(0, p + 2);
      error = what;
    }
    return false;
  }

 private:
  struct Frame {
    Value value;
    std::string pending_key;
    std::unordered_set<std::string> keys;
  };
  std::vector<Frame> stack_;
  bool done_ = false;

  bool fail(Error e) {
    if (error.empty()) error = std::move(e);
    return false;
  }

  bool put(Value v) {
    if (stack_.empty()) {
      result = std::move(v);
      done_ = true;
      return true;
    }
    Frame& f = stack_.back();
    if (f.value.type == Value::Type::Object) f.value.members.emplace_back(std::move(f.pending_key), std::move(v));
    else f.value.items.push_back(std::move(v));
    return true;
  }

  bool open(Value v) {
    if (stack_.size() >= kMaxDepth) return fail("nesting deeper than " + std::to_string(kMaxDepth) + " levels");
    stack_.push_back(Frame{std::move(v), {}, {}});
    return true;
  }

  bool close() {
    Value v = std::move(stack_.back().value);
    stack_.pop_back();
    return put(std::move(v));
  }
};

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

template <class T>
Expected<void> read_unsigned(const Value& v, T& out, std::string_view name) {
  if (v.type == Value::Type::Unsigned) {
    if (v.unsigned_ > std::numeric_limits<T>::max())
      return std::unexpected("number " + std::to_string(v.unsigned_) + " out of range for " + std::string(name));
    out = static_cast<T>(v.unsigned_);
    return {};
  }
  return std::unexpected(detail::type_error(v, name));
}

bool valid_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    std::size_t n;
    std::uint32_t cp;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      n = 1;
      cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      n = 2;
      cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      n = 3;
      cp = c & 0x07;
    } else {
      return false;
    }
    if (i + n >= s.size()) return false;
    for (std::size_t k = 1; k <= n; ++k) {
      unsigned char d = static_cast<unsigned char>(s[i + k]);
      if ((d & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (d & 0x3F);
    }
    static constexpr std::uint32_t kMin[] = {0, 0x80, 0x800, 0x10000};
    if (cp < kMin[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += n + 1;
  }
  return true;
}

}  // namespace

std::string Value::describe() const {
  switch (type) {
    case Type::Negative: return std::to_string(negative);
    case Type::Unsigned: return std::to_string(unsigned_);
    case Type::Fraction: return text;
    case Type::Bool: return boolean ? "true" : "false";
    default: return plural_type(type);
  }
}

Expected<Value> parse(std::string_view text) {
  if (text.starts_with("\xEF\xBB\xBF")) return std::unexpected("byte-order mark before the JSON value");
  Builder b;
  bool ok = nlohmann::json::sax_parse(text, &b, nlohmann::json::input_format_t::json, /*strict=*/true);
  if (!ok) return std::unexpected(b.error.empty() ? std::string("invalid JSON") : b.error);
  // The library's lexer takes a NUL byte outside a string for the end of the
  // input, so a value followed by NUL and anything at all parses; inside a
  // string NUL is refused as a control character. After a successful parse
  // a NUL can only lie behind the value: trailing data.
  if (auto nul = text.find('\0'); nul != std::string_view::npos)
    return std::unexpected("syntax error at byte " + std::to_string(nul + 1) +
                           ": unexpected NUL byte; expected end of input");
  return std::move(b.result);
}

namespace detail {

// Leaf messages never contain ": "; a message that does already starts
// with the path of the value it is about.
bool has_path(const Error& e) { return e.find(": ") != std::string::npos; }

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

Error type_error(const Value& v, std::string_view expected) {
  return "expected " + std::string(expected) + ", found " + v.describe();
}

}  // namespace detail

Expected<void> read_value(const Value& v, std::string& out) {
  if (v.type != Value::Type::String) return std::unexpected(detail::type_error(v, "a string"));
  out = v.text;
  return {};
}

Expected<void> read_value(const Value& v, bool& out) {
  if (v.type != Value::Type::Bool) return std::unexpected(detail::type_error(v, "a boolean"));
  out = v.boolean;
  return {};
}

Expected<void> read_value(const Value& v, std::uint64_t& out) { return read_unsigned(v, out, "an unsigned 64-bit integer"); }
Expected<void> read_value(const Value& v, std::uint32_t& out) { return read_unsigned(v, out, "an unsigned 32-bit integer"); }
Expected<void> read_value(const Value& v, std::uint16_t& out) { return read_unsigned(v, out, "an unsigned 16-bit integer"); }

Expected<void> read_value(const Value& v, std::int64_t& out) {
  if (v.type == Value::Type::Negative) {
    out = v.negative;
    return {};
  }
  if (v.type == Value::Type::Unsigned) {
    if (v.unsigned_ > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      return std::unexpected("number " + std::to_string(v.unsigned_) + " out of range for a signed 64-bit integer");
    out = static_cast<std::int64_t>(v.unsigned_);
    return {};
  }
  return std::unexpected(detail::type_error(v, "a signed 64-bit integer"));
}

Expected<void> read_value(const Value& v, std::filesystem::path& out) {
  std::string s;
  if (auto r = read_value(v, s); !r) return r;
  out = std::filesystem::path(s);
  return {};
}

Expected<Written> write_value(const std::string& v) {
  if (!valid_utf8(v)) return std::unexpected("text contains invalid UTF-8 characters");
  return Written(v);
}
Expected<Written> write_value(bool v) { return Written(v); }
Expected<Written> write_value(std::uint64_t v) { return Written(v); }
Expected<Written> write_value(std::uint32_t v) { return Written(v); }
Expected<Written> write_value(std::uint16_t v) { return Written(v); }
Expected<Written> write_value(std::int64_t v) { return Written(v); }

Expected<Written> write_value(const std::filesystem::path& v) {
  std::string text = v.string();
  if (!valid_utf8(text)) return std::unexpected("path contains invalid UTF-8 characters");
  return Written(text);
}

}  // namespace velmora::json
