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
  velmora::fuzz::check_accepted_document(text, velmora::parse_config);

  VELMORA_FUZZ_CHECK(!config->servers.empty() && config->selected < config->servers.size() &&
                         config->download_threads >= 1 && config->download_threads <= 16,
                     "settings read from " + escaped(text) + " break an invariant");

  velmora::fuzz::check_write_read(*config, text, velmora::serialize_config, velmora::parse_config);
  return 0;
}
