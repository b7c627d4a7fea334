// SHA-256 through the CNG primitives of bcrypt.dll.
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
  BCRYPT_HASH_HANDLE hash = nullptr;
};

namespace {

bool ok(NTSTATUS status) { return status >= 0; }

// The SHA-256 provider, opened on first use and kept for the life of the
// process: opening one is slow (the system finds and loads the provider),
// and any thread may make hashes from it.
BCRYPT_ALG_HANDLE sha256_provider() {
  static const BCRYPT_ALG_HANDLE provider = [] {
    BCRYPT_ALG_HANDLE opened = nullptr;
    VELMORA_ASSERT(ok(::BCryptOpenAlgorithmProvider(&opened, BCRYPT_SHA256_ALGORITHM, nullptr, 0)));
    return opened;
  }();
  return provider;
}

BCRYPT_HASH_HANDLE new_hash() {
  BCRYPT_HASH_HANDLE hash = nullptr;
  VELMORA_ASSERT(ok(::BCryptCreateHash(sha256_provider(), &hash, nullptr, 0, nullptr, 0, 0)));
  return hash;
}

}  // namespace

void Sha256::Free::operator()(State* state) const {
  if (state->hash != nullptr) ::BCryptDestroyHash(state->hash);
  delete state;
}

Sha256::Sha256() : state_(new State{new_hash()}) {}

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
  state_->hash = new_hash();
  return out;
}

}  // namespace velmora
