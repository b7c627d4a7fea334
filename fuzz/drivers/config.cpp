// The reader of "config.json" on any input. Properties: an accepted file
// holds no NUL byte and rejects trailing data (json_check.h); the settings
// keep their invariants (servers never empty, a valid selection, 1 to 16
// threads); serialising them and reading the text again gives the same
// settings and, serialised, the same text.
#include "config/config.h"
#include "json_check.h"

using velmora::fuzz::escaped;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = velmora::fuzz::as_text(data, size);
  auto config = velmora::parse_config(text);
  if (!config) return 0;
  velmora::fuzz::check_accepted_document(text, [](std::string_view t) { return velmora::parse_config(t); });

  VELMORA_FUZZ_CHECK(!config->servers.empty() && config->selected < config->servers.size() &&
                         config->download_threads >= 1 && config->download_threads <= 16,
                     "settings read from " + escaped(text) + " break an invariant");

  auto saved = velmora::serialize_config(*config);
  VELMORA_FUZZ_CHECK(saved.has_value(), "settings read from " + escaped(text) + " cannot be saved: " +
                                            saved.error().text());
  auto again = velmora::parse_config(*saved);
  VELMORA_FUZZ_CHECK(again.has_value(), "settings read from " + escaped(text) + " were saved as " + escaped(*saved) +
                                            ", which does not read: " + again.error());
  VELMORA_FUZZ_CHECK(*again == *config, "settings read from " + escaped(text) + " were saved as " + escaped(*saved) +
                                            ", which reads as other settings");
  auto resaved = velmora::serialize_config(*again);
  VELMORA_FUZZ_CHECK(resaved && *resaved == *saved, "saving " + escaped(*saved) + " again gives another text");
  return 0;
}
