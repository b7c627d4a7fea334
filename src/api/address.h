// Server addresses and links: the canonical form of an API base address that
// the user typed, and the resolution of links that a server sends.
//
// Pure functions; safe on any thread (the settings dialog calls
// normalize_api_base on the main thread).
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "url/url.h"
#include "error/launcher_error.h"

namespace velmora::api {

// The longest address the HTTP library can request (libcurl takes no longer
// text for an option). A link that resolves to a longer one is refused:
// the server sent something the launcher cannot even ask for.
inline constexpr std::size_t kMaxLinkLength = 8'000'000;

// "слишком длинная ссылка ({length} байт)", the detail of that refusal.
std::string too_long_link(std::size_t length);

// The canonical form of a server's API base address: trimmed, parsed as an
// absolute http or https URL with a host and without query or fragment,
// serialised and ending in "/". The error is the Russian message shown next
// to the server in the settings ("Адрес должен начинаться с http:// или
// https://", ...).
std::expected<std::string, std::string> normalize_api_base(std::string_view text);

// Resolves a link that a server sent against `base` (which ends in "/"). A
// link beginning with "http://" or "https://" stands alone; any other has
// its leading "/" and "\" removed, in any mix (the URL parser reads "\" as
// "/" in http and https addresses), together with ASCII controls and spaces
// among them (which the parser would drop), and is appended below the base
// path, so a host-relative or scheme-relative link never leaves the base.
// The result must be http or https, and its text at most kMaxLinkLength
// bytes long. Errors are BadResponse ("некорректная ссылка «…»",
// "недопустимая ссылка «…»" quoting the trimmed link; too_long_link).
Result<url::Url> resolve_link(const url::Url& base, std::string_view link);

// resolve_link for many links against one base, giving each result as text
// (what resolve_link(base, link)->href() gives, with the same errors). A
// link that is a plain relative path (after the trimming and the removal of
// leading separators that resolve_link does: non-empty segments of ASCII letters,
// digits and "-._~!$&'()*+,;=@", none of them "." or "..") below a base that
// is http or https, ends in "/" and has no query or fragment is appended to
// the base's text without parsing, as parsing would leave it unchanged; so is
// an absolute link made of that base's text and such a path. Any other link
// is parsed. The base must outlive the resolver.
class LinkResolver {
 public:
  explicit LinkResolver(const url::Url& base);
  Result<std::string> href(std::string_view link) const;
  // Whether href(link) succeeds, and its error when not, without building
  // the text where that can be avoided.
  VoidResult check(std::string_view link) const;

 private:
  // The text of href for a link that needs no parsing, as two parts to put
  // together; none when the link must be parsed.
  std::optional<std::pair<std::string_view, std::string_view>> plain(std::string_view link) const;

  const url::Url& base_;
  std::string base_href_;
  bool appendable_ = false;  // a plain path appended to base_href_ is the result
};

// A relative file path ("data/a#1.txt") as a link that names exactly that
// file below a base address: in every "/"-separated segment each byte that a
// URL path segment cannot hold literally (anything but letters, digits and
// "-._~!$&'()*+,;=@"; ":" would make the first segment a scheme) is
// percent-encoded, "%" included; so "#" and "?" stay part of the name, and
// "100%25.txt" reaches the server as that name.
std::string path_link(std::string_view path);

// Resolves `link` against the text `base` when given, else `fallback`
// (trimmed, "/" appended when missing). The base may have any scheme; only
// the result must be http or https. An unparsable base is BadResponse
// "некорректный адрес «…»".
Result<url::Url> resolve_link_with_base(std::string_view fallback, const std::optional<std::string>& base,
                                        std::string_view link);

}  // namespace velmora::api
