#include "api/address.h"

#include <cstdint>

#include "config/config.h"

namespace velmora::api {

namespace {

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// Decodes the UTF-8 sequence at the start of `s`: the code point and its
// length, or length 0 when the bytes are no valid sequence.
std::pair<char32_t, std::size_t> decode_utf8(std::string_view s) {
  if (s.empty()) return {0, 0};
  auto b0 = static_cast<unsigned char>(s[0]);
  if (b0 < 0x80) return {b0, 1};
  std::size_t len;
  char32_t c;
  char32_t min;
  if ((b0 & 0xE0) == 0xC0) {
    len = 2, c = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3, c = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4, c = b0 & 0x07, min = 0x10000;
  } else {
    return {0, 0};
  }
  if (s.size() < len) return {0, 0};
  for (std::size_t i = 1; i < len; ++i) {
    auto b = static_cast<unsigned char>(s[i]);
    if ((b & 0xC0) != 0x80) return {0, 0};
    c = (c << 6) | (b & 0x3F);
  }
  if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return {0, 0};
  return {c, len};
}

// The length of the white space sequence that ends `s`, if any.
std::size_t trailing_white_space(std::string_view s) {
  for (std::size_t len = 1; len <= 4 && len <= s.size(); ++len) {
    auto [c, used] = decode_utf8(s.substr(s.size() - len));
    if (used == len) return is_white_space(c) ? len : 0;
  }
  return 0;
}

bool is_web_scheme(const url::Url& u) { return u.scheme() == "http" || u.scheme() == "https"; }

// Characters that the URL parser keeps as they are inside a path segment and
// that start nothing else there (no scheme, query, fragment, escape or
// separator).
bool is_plain_path_char(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  switch (c) {
    case '-': case '.': case '_': case '~': case '!': case '$': case '&': case '\'':
    case '(': case ')': case '*': case '+': case ',': case ';': case '=': case '@':
      return true;
    default:
      return false;
  }
}

// Non-empty segments of plain characters separated by single "/", none of
// them "." or "..".
bool is_plain_relative_path(std::string_view path) {
  if (path.empty()) return false;
  std::size_t start = 0;
  for (;;) {
    const std::size_t slash = path.find('/', start);
    const std::string_view segment = path.substr(start, slash == std::string_view::npos ? slash : slash - start);
    if (segment.empty() || segment == "." || segment == "..") return false;
    for (char c : segment)
      if (!is_plain_path_char(c)) return false;
    if (slash == std::string_view::npos) return true;
    start = slash + 1;
  }
}

}  // namespace

std::string_view trim_white_space(std::string_view text) {
  while (!text.empty()) {
    auto [c, len] = decode_utf8(text);
    if (len == 0 || !is_white_space(c)) break;
    text.remove_prefix(len);
  }
  while (!text.empty()) {
    std::size_t len = trailing_white_space(text);
    if (len == 0) break;
    text.remove_suffix(len);
  }
  return text;
}

std::expected<std::string, std::string> normalize_api_base(std::string_view text) {
  auto parsed = url::parse(trim_white_space(text));
  if (!parsed) return std::unexpected("Некорректный адрес. Пример: " + std::string(kExampleApiBase));
  if (!is_web_scheme(*parsed)) return std::unexpected("Адрес должен начинаться с http:// или https://");
  if (!parsed->host() || parsed->host()->empty()) return std::unexpected("В адресе нет имени сервера");
  if (parsed->query() || parsed->fragment()) return std::unexpected("Адрес не должен содержать «?» или «#»");
  std::string canonical = parsed->href();
  if (!canonical.ends_with('/')) canonical += '/';
  return canonical;
}

Result<url::Url> resolve_link(const url::Url& base, std::string_view link) {
  const std::string_view trimmed = trim_white_space(link);
  std::expected<url::Url, std::string> parsed;
  if (trimmed.starts_with("http://") || trimmed.starts_with("https://")) {
    parsed = url::parse(trimmed);
  } else {
    std::string_view rest = trimmed;
    while (rest.starts_with('/')) rest.remove_prefix(1);
    parsed = url::parse(rest, &base);
  }
  if (!parsed) return std::unexpected(LauncherError::bad_response("некорректная ссылка «" + std::string(trimmed) + "»"));
  if (!is_web_scheme(*parsed))
    return std::unexpected(LauncherError::bad_response("недопустимая ссылка «" + std::string(trimmed) + "»"));
  return std::move(*parsed);
}

LinkResolver::LinkResolver(const url::Url& base) : base_(base), base_href_(base.href()) {
  appendable_ = is_web_scheme(base) && !base.query() && !base.fragment() && base_href_.ends_with('/');
}

Result<std::string> LinkResolver::href(std::string_view link) const {
  if (appendable_) {
    std::string_view rest = trim_white_space(link);
    while (rest.starts_with('/')) rest.remove_prefix(1);
    if (is_plain_relative_path(rest)) {
      std::string out;
      out.reserve(base_href_.size() + rest.size());
      out.append(base_href_).append(rest);
      return out;
    }
  }
  auto resolved = resolve_link(base_, link);
  if (!resolved) return std::unexpected(std::move(resolved.error()));
  return resolved->href();
}

Result<url::Url> resolve_link_with_base(std::string_view fallback, const std::optional<std::string>& base,
                                        std::string_view link) {
  std::string chosen(trim_white_space(base ? std::string_view(*base) : fallback));
  if (!chosen.ends_with('/')) chosen += '/';
  auto parsed = url::parse(chosen);
  if (!parsed) return std::unexpected(LauncherError::bad_response("некорректный адрес «" + chosen + "»"));
  return resolve_link(*parsed, link);
}

}  // namespace velmora::api
