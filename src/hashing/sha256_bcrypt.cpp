// SHA-256 through the CNG primitives of bcrypt.dll.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
// After windows.h:
#include <bcrypt.h>

#include <algorithm>
#include <limits>
#include <utility>

#include "hashing/sha256.h"
#include "logging/logging.h"

namespace velmora {

struct Sha256::State {
  BCRYPT_ALG_HANDLE algorithm = nullptr;
  BCRYPT_HASH_HANDLE hash = nullptr;
};

namespace {

bool ok(NTSTATUS status) { return status >= 0; }

BCRYPT_HASH_HANDLE new_hash(BCRYPT_ALG_HANDLE algorithm) {
  BCRYPT_HASH_HANDLE hash = nullptr;
  VELMORA_ASSERT(ok(::BCryptCreateHash(algorithm, &hash, nullptr, 0, nullptr, 0, 0)));
  return hash;
}

}  // namespace

void Sha256::Free::operator()(State* state) const {
  if (state->hash != nullptr) ::BCryptDestroyHash(state->hash);
  if (state->algorithm != nullptr) ::BCryptCloseAlgorithmProvider(state->algorithm, 0);
  delete state;
}

Sha256::Sha256() : state_(new State) {
  VELMORA_ASSERT(ok(::BCryptOpenAlgorithmProvider(&state_->algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0)));
  state_->hash = new_hash(state_->algorithm);
}

void Sha256::update(std::span<const std::byte> bytes) {
  // The length is a ULONG: larger spans go in pieces.
  constexpr std::size_t kMax = std::numeric_limits<ULONG>::max();
  while (!bytes.empty()) {
    const auto piece = bytes.first(std::min(bytes.size(), kMax));
    VELMORA_ASSERT(ok(::BCryptHashData(state_->hash, reinterpret_cast<PUCHAR>(const_cast<std::byte*>(piece.data())),
                                       static_cast<ULONG>(piece.size()), 0)));
    bytes = bytes.subspan(piece.size());
  }
}

std::array<unsigned char, 32> Sha256::finish_bytes() {
  std::array<unsigned char, 32> out{};
  VELMORA_ASSERT(ok(::BCryptFinishHash(state_->hash, out.data(), static_cast<ULONG>(out.size()), 0)));
  // A finished hash cannot take more data: a fresh one follows.
  ::BCryptDestroyHash(std::exchange(state_->hash, nullptr));
  state_->hash = new_hash(state_->algorithm);
  return out;
}

}  // namespace velmora
