// The URL parser on any input, alone and against fixed bases of each kind
// (special with credentials and port, file, non-special with a host, opaque
// path). Properties: the serialisation of every parsed URL parses again to
// the same serialisation and the same parts; domain-to-ASCII is idempotent.
#include <array>
#include <string>

#include "fuzz.h"
#include "url/url.h"

namespace {

using velmora::fuzz::escaped;
using velmora::url::Url;

const std::array<Url, 4>& bases() {
  static const std::array<Url, 4> b = {
      *velmora::url::parse("http://user:pass@example.org:8080/a/b/c?q=1#frag"),
      *velmora::url::parse("file:///C:/dir/file.txt"),
      *velmora::url::parse("sc://host/p/q?x#y"),
      *velmora::url::parse("sc:opaque path?q#f"),
  };
  return b;
}

bool same_parts(const Url& a, const Url& b) {
  return a.scheme() == b.scheme() && a.username() == b.username() && a.password() == b.password() &&
         a.host() == b.host() && a.port() == b.port() && a.path() == b.path() && a.query() == b.query() &&
         a.fragment() == b.fragment();
}

void check_round_trip(const Url& url, std::string_view input) {
  const std::string href = url.href();
  auto again = velmora::url::parse(href);
  VELMORA_FUZZ_CHECK(again.has_value(), "input " + escaped(input) + " gave " + escaped(href) +
                                            ", which does not parse: " + again.error());
  VELMORA_FUZZ_CHECK(again->href() == href,
                     "input " + escaped(input) + " gave " + escaped(href) + ", which parses as " + escaped(again->href()));
  VELMORA_FUZZ_CHECK(same_parts(*again, url), "input " + escaped(input) + ": the parts of " + escaped(href) +
                                                  " differ after parsing it again");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input = velmora::fuzz::as_text(data, size);
  if (auto url = velmora::url::parse(input)) check_round_trip(*url, input);
  for (const Url& base : bases())
    if (auto url = velmora::url::parse(input, &base)) check_round_trip(*url, input);

  if (auto ascii = velmora::url::domain_to_ascii(input)) {
    auto again = velmora::url::domain_to_ascii(*ascii);
    VELMORA_FUZZ_CHECK(again.has_value() && *again == *ascii,
                       "domain " + escaped(input) + " gave " + escaped(*ascii) + ", which gives " +
                           (again ? escaped(*again) : "an error: " + again.error()));
  }
  return 0;
}
