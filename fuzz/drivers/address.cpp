// The server address rules on any input: the input as a typed API base, and
// as a link that a server sends, resolved against fixed bases. Text after a
// first NUL byte is a link resolved against the text before it as a base.
// Properties: a canonical base is an http(s) address with a host, ending in
// "/", without query or fragment, and canonical again; a resolved link is
// http(s); a link that is no absolute URL by itself stays on the base's
// scheme, host and port; the LinkResolver's shortcut gives what full
// resolution gives, errors included.
#include <array>
#include <string>

#include "api/address.h"
#include "fuzz.h"
#include "text/text.h"
#include "url/url.h"

namespace {

using velmora::fuzz::escaped;
using velmora::url::Url;

bool is_web(const Url& u) { return u.scheme() == "http" || u.scheme() == "https"; }

void check_api_base(std::string_view input) {
  auto canonical = velmora::api::normalize_api_base(input);
  if (!canonical) return;
  const std::string& c = *canonical;
  VELMORA_FUZZ_CHECK((c.starts_with("http://") || c.starts_with("https://")) && c.ends_with('/') &&
                         c.find_first_of("?#") == std::string::npos,
                     "input " + escaped(input) + " gave the base " + escaped(c));
  auto parsed = velmora::url::parse(c);
  VELMORA_FUZZ_CHECK(parsed && parsed->host() && !parsed->host()->empty(),
                     "input " + escaped(input) + " gave the base " + escaped(c) + " without a host");
  auto again = velmora::api::normalize_api_base(c);
  VELMORA_FUZZ_CHECK(again && *again == c, "input " + escaped(input) + " gave the base " + escaped(c) +
                                               ", which normalises to " + (again ? escaped(*again) : again.error()));
}

void check_link(const Url& base, const velmora::api::LinkResolver& resolver, std::string_view link) {
  auto resolved = velmora::api::resolve_link(base, link);
  auto text = resolver.href(link);
  VELMORA_FUZZ_CHECK(resolved.has_value() == text.has_value() &&
                         (resolved ? resolved->href() == *text : resolved.error() == text.error()),
                     "link " + escaped(link) + " below " + base.href() + ": resolve_link gives " +
                         (resolved ? escaped(resolved->href()) : resolved.error().text()) + ", LinkResolver " +
                         (text ? escaped(*text) : text.error().text()));
  if (!resolved) return;
  VELMORA_FUZZ_CHECK(is_web(*resolved), "link " + escaped(link) + " resolved to " + escaped(resolved->href()));

  // Only an absolute URL may lead elsewhere; everything else is below the base.
  if (velmora::url::parse(velmora::text::trim_white_space(link))) return;
  VELMORA_FUZZ_CHECK(resolved->scheme() == base.scheme() && resolved->host() == base.host() &&
                         resolved->port() == base.port(),
                     "relative link " + escaped(link) + " left the base " + base.href() + " for " +
                         escaped(resolved->href()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::array<Url, 2> bases = {*velmora::url::parse("https://example.org/api/"),
                                           *velmora::url::parse("http://127.0.0.1:8080/a/b/")};
  static const std::array<velmora::api::LinkResolver, 2> resolvers = {velmora::api::LinkResolver(bases[0]),
                                                                      velmora::api::LinkResolver(bases[1])};
  const std::string_view input = velmora::fuzz::as_text(data, size);
  check_api_base(input);
  for (std::size_t i = 0; i < bases.size(); ++i) check_link(bases[i], resolvers[i], input);

  if (const auto nul = input.find('\0'); nul != std::string_view::npos) {
    const std::optional<std::string> base(input.substr(0, nul));
    const std::string_view link = input.substr(nul + 1);
    if (auto resolved = velmora::api::resolve_link_with_base("https://example.org/api/", base, link))
      VELMORA_FUZZ_CHECK(is_web(*resolved), "link " + escaped(link) + " below " + escaped(*base) + " resolved to " +
                                                escaped(resolved->href()));
  }
  return 0;
}
