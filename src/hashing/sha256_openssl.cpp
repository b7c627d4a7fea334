// SHA-256 through OpenSSL's libcrypto.
#include <openssl/evp.h>

#include <algorithm>

#include "hashing/sha256.h"
#include "logging/logging.h"

namespace velmora {

struct Sha256::State {
  EVP_MD_CTX* ctx;
};

void Sha256::Free::operator()(State* state) const {
  // The context is freed before the State that holds its pointer.
  EVP_MD_CTX_free(state->ctx);
  delete state;
}

Sha256::Sha256() : state_(new State{EVP_MD_CTX_new()}) {
  VELMORA_ASSERT(state_->ctx != nullptr);
  VELMORA_ASSERT(EVP_DigestInit_ex(state_->ctx, EVP_sha256(), nullptr) == 1);
}

void Sha256::update(std::span<const std::byte> bytes) {
  VELMORA_ASSERT(EVP_DigestUpdate(state_->ctx, bytes.data(), bytes.size()) == 1);
}

std::array<unsigned char, 32> Sha256::finish_bytes() {
  // libcrypto writes into a buffer sized for its largest digest, and the 32 bytes are copied out
  // once the reported length is checked.
  std::array<unsigned char, EVP_MAX_MD_SIZE> md{};
  unsigned int md_len = 0;
  VELMORA_ASSERT(EVP_DigestFinal_ex(state_->ctx, md.data(), &md_len) == 1);
  VELMORA_ASSERT(md_len == 32);
  // A finalized context takes no more data, so initialising it again lets the next update start a
  // new digest.
  VELMORA_ASSERT(EVP_DigestInit_ex(state_->ctx, EVP_sha256(), nullptr) == 1);
  std::array<unsigned char, 32> out;
  std::copy_n(md.begin(), out.size(), out.begin());
  return out;
}

}  // namespace velmora
