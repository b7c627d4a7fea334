// Properties that every document the strict JSON reader accepts must have,
// shared by the drivers of the records read from JSON.
#pragma once

#include <string>
#include <string_view>

#include "error/launcher_error.h"
#include "fuzz.h"

namespace velmora::fuzz {

// `read` is the reader under test (text to an expected record). An accepted
// document holds no NUL byte (no JSON text can) and stops being accepted
// when anything but white space follows it.
template <class Read>
void check_accepted_document(std::string_view text, const Read& read) {
  VELMORA_FUZZ_CHECK(text.find('\0') == std::string_view::npos,
                     "a document with a NUL byte was accepted: " + escaped(text));
  const std::string longer = std::string(text) + "x";
  VELMORA_FUZZ_CHECK(!read(longer).has_value(), "a document followed by \"x\" was accepted: " + escaped(longer));
}

inline std::string error_text(const std::string& error) { return error; }
inline std::string error_text(const LauncherError& error) { return error.text(); }

// A record read from `source`, written by `write` and read again by `read`,
// is the same record, and writing that gives the same text again.
template <class T, class Write, class Read>
void check_write_read(const T& record, std::string_view source, const Write& write, const Read& read) {
  auto written = write(record);
  VELMORA_FUZZ_CHECK(written.has_value(), "a record read from " + escaped(source) +
                                              " cannot be written: " + error_text(written.error()));
  auto again = read(*written);
  VELMORA_FUZZ_CHECK(again.has_value(), "the record read from " + escaped(source) + " was written as " +
                                            escaped(*written) + ", which does not read: " + error_text(again.error()));
  VELMORA_FUZZ_CHECK(*again == record, "the record read from " + escaped(source) + " was written as " +
                                           escaped(*written) + ", which reads as another record");
  auto rewritten = write(*again);
  VELMORA_FUZZ_CHECK(rewritten && *rewritten == *written, "writing " + escaped(*written) + " again gives another text");
}

}  // namespace velmora::fuzz
