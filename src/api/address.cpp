#include "api/address.h"

#include <cstdint>

#include "config/config.h"
#include "text/text.h"

namespace velmora::api {

using text::trim_white_space;

namespace {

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

// `link` without what may stand before a path below the base: every "/"
// and "\" (the URL parser reads "\" as "/" in http and https addresses),
// and the ASCII controls and spaces that the parser drops on its own (tabs
// and line breaks anywhere, the rest at the start), in any mix. What is left
// cannot begin with a separator, so it resolves below the base path and
// never names another host.
std::string_view strip_leading_separators(std::string_view link) {
  auto separates = [](char c) { return c == '/' || c == '\\' || static_cast<unsigned char>(c) <= 0x20; };
  while (!link.empty() && separates(link.front())) link.remove_prefix(1);
  return link;
}

// Whether an address of this many bytes can be requested at all.
VoidResult check_length(std::size_t length) {
  if (length > kMaxLinkLength) return std::unexpected(LauncherError::bad_response(too_long_link(length)));
  return {};
}

}  // namespace

std::string too_long_link(std::size_t length) {
  return "слишком длинная ссылка (" + std::to_string(length) + " байт)";
}

std::string path_link(std::string_view path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(path.size());
  for (const char c : path) {
    if (c == '/' || is_plain_path_char(c)) {
      out += c;
    } else {
      const auto b = static_cast<unsigned char>(c);
      out += '%';
      out += kHex[b >> 4];
      out += kHex[b & 15];
    }
  }
  return out;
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
    // A link that began with separators is a path: "./" keeps what follows
    // them ("https://...", "a:b") from reading as an address of its own.
    const std::string_view rest = strip_leading_separators(trimmed);
    parsed = rest.size() == trimmed.size() ? url::parse(rest, &base) : url::parse("./" + std::string(rest), &base);
  }
  if (!parsed) return std::unexpected(LauncherError::bad_response("некорректная ссылка «" + std::string(trimmed) + "»"));
  if (!is_web_scheme(*parsed))
    return std::unexpected(LauncherError::bad_response("недопустимая ссылка «" + std::string(trimmed) + "»"));
  if (auto fits = check_length(parsed->href().size()); !fits) return std::unexpected(std::move(fits.error()));
  return std::move(*parsed);
}

LinkResolver::LinkResolver(const url::Url& base) : base_(base), base_href_(base.href()) {
  appendable_ = is_web_scheme(base) && !base.query() && !base.fragment() && base_href_.ends_with('/');
}

std::optional<std::pair<std::string_view, std::string_view>> LinkResolver::plain(std::string_view link) const {
  if (!appendable_) return std::nullopt;
  const std::string_view trimmed = trim_white_space(link);
  // An absolute link below the base, as a server that writes full links
  // sends them, is the same text after parsing.
  if (trimmed.starts_with(base_href_) && is_plain_relative_path(trimmed.substr(base_href_.size())))
    return std::pair{std::string_view(), trimmed};
  const std::string_view rest = strip_leading_separators(trimmed);
  if (is_plain_relative_path(rest)) return std::pair{std::string_view(base_href_), rest};
  return std::nullopt;
}

VoidResult LinkResolver::check(std::string_view link) const {
  if (const auto parts = plain(link)) return check_length(parts->first.size() + parts->second.size());
  if (auto resolved = resolve_link(base_, link); !resolved) return std::unexpected(std::move(resolved.error()));
  return {};
}

Result<std::string> LinkResolver::href(std::string_view link) const {
  if (const auto parts = plain(link)) {
    if (auto fits = check_length(parts->first.size() + parts->second.size()); !fits)
      return std::unexpected(std::move(fits.error()));
    std::string out;
    out.reserve(parts->first.size() + parts->second.size());
    out.append(parts->first).append(parts->second);
    return out;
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
