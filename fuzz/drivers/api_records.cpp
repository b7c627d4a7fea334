// The strict JSON reader on every reply record of the launcher API: the
// status, the news list, the manifest, the registration reply and the error
// body, each read from the same input. Properties (json_check.h): an
// accepted reply holds no NUL byte and rejects trailing data; what was read
// survives being written and read again, and is written the same again.
#include <vector>

#include "api/records.h"
#include "json_check.h"

namespace {

template <class T>
void check(std::string_view text) {
  auto record = velmora::api::decode<T>(text);
  if (!record) return;
  velmora::fuzz::check_accepted_document(text, [](std::string_view t) { return velmora::api::decode<T>(t); });
  velmora::fuzz::check_write_read(
      *record, text, [](const T& r) { return velmora::json::write(r); },
      [](std::string_view t) { return velmora::json::read<T>(t); });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = velmora::fuzz::as_text(data, size);
  check<velmora::api::Status>(text);
  check<std::vector<velmora::api::NewsItem>>(text);
  check<velmora::api::Manifest>(text);
  check<velmora::api::RegisterOk>(text);
  check<velmora::api::ApiErrorBody>(text);
  return 0;
}
