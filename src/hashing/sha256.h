// An incremental SHA-256 digest, computed by the system's own library
// (libcrypto on Linux, the CNG primitives of bcrypt.dll on Windows; the build
// picks the file).
#pragma once

#include <array>
#include <cstddef>
#include <memory>
#include <span>
#include <string>

namespace velmora {

// For data that is not a file on disk yet (an unpacked stream) and for the
// digests of files. One thread at a time.
class Sha256 {
 public:
  Sha256();
  void update(std::span<const std::byte> bytes);
  // The digest of everything fed so far as 64 lower-case hexadecimal
  // characters; the object starts afresh afterwards.
  std::string finish();

 private:
  // The library's digest state.
  struct State;
  struct Free {
    void operator()(State* state) const;
  };
  // The 32 bytes of the digest; starts afresh.
  std::array<unsigned char, 32> finish_bytes();
  std::unique_ptr<State, Free> state_;
};

}  // namespace velmora
