// What a fuzz driver provides and may use.
//
// A driver defines LLVMFuzzerTestOneInput (the libFuzzer convention, so a
// driver also builds with libFuzzer where a compiler offers it). The engine
// calls it once per input with a heap copy of exactly `size` bytes. A driver
// checks the properties of the code under test with VELMORA_FUZZ_CHECK; a
// broken property, like a sanitizer report, ends the process and the engine
// keeps the input as a crash file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace velmora::fuzz {

inline std::string_view as_text(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// Prints what broke and aborts.
[[noreturn]] inline void fail(const char* file, int line, const char* condition, const std::string& detail) {
  std::fprintf(stderr, "\nvelmora-fuzz: property broken at %s:%d: %s\n", file, line, condition);
  if (!detail.empty()) std::fprintf(stderr, "velmora-fuzz: %s\n", detail.c_str());
  std::fflush(stderr);
  std::abort();
}

// Text with bytes outside printable ASCII written as \xNN, for messages.
inline std::string escaped(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (char c : text) {
    const auto b = static_cast<unsigned char>(c);
    if (b >= 0x20 && b < 0x7f && b != '\\') {
      out += c;
    } else {
      out += "\\x";
      out += kHex[b >> 4];
      out += kHex[b & 15];
    }
  }
  return out;
}

}  // namespace velmora::fuzz

// Checks a property; `detail` (a std::string expression) is evaluated only
// when it is broken.
#define VELMORA_FUZZ_CHECK(cond, detail)                                    \
  do {                                                                      \
    if (!(cond)) ::velmora::fuzz::fail(__FILE__, __LINE__, #cond, detail); \
  } while (0)
