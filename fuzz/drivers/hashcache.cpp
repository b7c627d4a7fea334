// The reader of "hashcache.json" on any input, and the digest-text helpers
// on the same input. Properties: an accepted file holds no NUL byte and
// rejects trailing data (json_check.h); serialising what was read and
// reading it again gives the same cache file; the helpers that judge a
// digest text without building it agree with normalize_digest.
#include <string>

#include "hashing/hashing.h"
#include "json_check.h"

namespace {

using velmora::fuzz::escaped;

void check_cache_file(std::string_view text) {
  auto file = velmora::parse_cache_file(text);
  if (!file) return;
  velmora::fuzz::check_accepted_document(text, velmora::parse_cache_file);
  velmora::fuzz::check_write_read(*file, text, velmora::serialize_cache_file, velmora::parse_cache_file);
}

bool is_lower_hex_digest(std::string_view d) {
  if (d.size() != 64) return false;
  for (char c : d)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

void check_digest_text(std::string_view text) {
  const std::string normal = velmora::normalize_digest(text);
  VELMORA_FUZZ_CHECK(velmora::is_digest_text(text) == is_lower_hex_digest(normal),
                     "is_digest_text disagrees with normalize_digest on " + escaped(text));
  VELMORA_FUZZ_CHECK(velmora::digest_text_equals(text, normal),
                     "digest_text_equals(" + escaped(text) + ", its normal form) is false");
  VELMORA_FUZZ_CHECK(velmora::normalize_digest(normal) == normal, "normalize_digest is not idempotent on " +
                                                                      escaped(text));
  static const std::string kDigest(64, 'a');
  VELMORA_FUZZ_CHECK(velmora::digest_text_equals(text, kDigest) == (normal == kDigest),
                     "digest_text_equals disagrees with normalize_digest on " + escaped(text));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = velmora::fuzz::as_text(data, size);
  check_cache_file(text);
  check_digest_text(text);
  return 0;
}
