#include "signing/signing.h"

#include <sodium.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

namespace velmora::signing {

namespace {

// The DER a PKCS#8 Ed25519 private key starts with: SEQUENCE (46 bytes) {
// INTEGER 0, SEQUENCE { OID 1.3.101.112 }, OCTET STRING (34 bytes) {
// OCTET STRING (32 bytes) } }, the 32-byte seed following.
constexpr std::array<unsigned char, 16> kPkcs8Prefix = {0x30, 0x2e, 0x02, 0x01, 0x00, 0x30, 0x05, 0x06,
                                                        0x03, 0x2b, 0x65, 0x70, 0x04, 0x22, 0x04, 0x20};
constexpr std::string_view kPemBegin = "-----BEGIN PRIVATE KEY-----";
constexpr std::string_view kPemEnd = "-----END PRIVATE KEY-----";
constexpr const char* kBlanks = " \t\r\n";

// libsodium picks its implementations and opens the random source once;
// later calls return at once. It fails only without a random source, where
// no key could be made either.
void ready() {
  if (sodium_init() < 0) std::abort();
}

std::string_view trim(std::string_view text) {
  const auto first = text.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kBlanks) - first + 1);
}

std::string to_base64(const unsigned char* bytes, std::size_t size) {
  ready();
  std::string out(sodium_base64_ENCODED_LEN(size, sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), bytes, size, sodium_base64_VARIANT_ORIGINAL);
  out.pop_back();  // the terminating NUL
  return out;
}

// Exactly `size` bytes from base64 text (standard alphabet, padded; blanks
// anywhere ignored), or none.
bool from_base64(std::string_view text, unsigned char* out, std::size_t size) {
  ready();
  // One byte more than wanted, so that a longer text is told apart.
  std::vector<unsigned char> bytes(size + 1);
  std::size_t got = 0;
  const char* end = nullptr;
  if (sodium_base642bin(bytes.data(), bytes.size(), text.data(), text.size(), kBlanks, &got, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0)
    return false;
  if (end != text.data() + text.size() || got != size) return false;
  std::copy_n(bytes.begin(), size, out);
  sodium_memzero(bytes.data(), bytes.size());
  return true;
}

}  // namespace

Expected<PublicKey> parse_public_key(std::string_view text) {
  PublicKey key;
  if (!from_base64(trim(text), key.bytes.data(), key.bytes.size()))
    return std::unexpected("not an Ed25519 public key (the base64 of 32 bytes): \"" + std::string(text) + "\"");
  return key;
}

std::string public_key_text(const PublicKey& key) { return to_base64(key.bytes.data(), key.bytes.size()); }

bool verify(const PublicKey& key, std::string_view message, std::string_view signature) {
  std::array<unsigned char, kSignatureBytes> bytes;
  if (!from_base64(signature, bytes.data(), bytes.size())) return false;
  return crypto_sign_verify_detached(bytes.data(), reinterpret_cast<const unsigned char*>(message.data()),
                                     message.size(), key.bytes.data()) == 0;
}

std::string release_message(std::string_view version, std::string_view sha256) {
  return "velmora-launcher " + std::string(version) + " " + std::string(sha256);
}

SigningKey::SigningKey(const unsigned char* seed) {
  ready();
  std::copy_n(seed, seed_.size(), seed_.begin());
  crypto_sign_seed_keypair(public_.bytes.data(), secret_.data(), seed_.data());
}

SigningKey SigningKey::generate() {
  ready();
  std::array<unsigned char, kSeedBytes> seed;
  randombytes_buf(seed.data(), seed.size());
  SigningKey key(seed.data());
  sodium_memzero(seed.data(), seed.size());
  return key;
}

Expected<SigningKey> SigningKey::from_pem(std::string_view pem) {
  const std::string_view text = trim(pem);
  if (!text.starts_with(kPemBegin) || !text.ends_with(kPemEnd))
    return std::unexpected("not a PEM private key (\"" + std::string(kPemBegin) + "\" ... \"" +
                           std::string(kPemEnd) + "\")");
  const std::string_view body = text.substr(kPemBegin.size(), text.size() - kPemBegin.size() - kPemEnd.size());
  std::array<unsigned char, kPkcs8Prefix.size() + kSeedBytes> der;
  if (!from_base64(body, der.data(), der.size()) || !std::equal(kPkcs8Prefix.begin(), kPkcs8Prefix.end(), der.begin())) {
    sodium_memzero(der.data(), der.size());
    return std::unexpected("not an Ed25519 private key (PKCS#8, as openssl genpkey -algorithm ed25519 writes it)");
  }
  SigningKey key(der.data() + kPkcs8Prefix.size());
  sodium_memzero(der.data(), der.size());
  return key;
}

SigningKey::SigningKey(const SigningKey& other) = default;
SigningKey& SigningKey::operator=(const SigningKey& other) = default;

SigningKey::~SigningKey() {
  sodium_memzero(seed_.data(), seed_.size());
  sodium_memzero(secret_.data(), secret_.size());
}

std::string SigningKey::pem() const {
  std::array<unsigned char, kPkcs8Prefix.size() + kSeedBytes> der;
  std::copy(kPkcs8Prefix.begin(), kPkcs8Prefix.end(), der.begin());
  std::copy(seed_.begin(), seed_.end(), der.begin() + kPkcs8Prefix.size());
  // 48 bytes are 64 base64 characters: one line, as PEM's lines are.
  std::string out = std::string(kPemBegin) + "\n" + to_base64(der.data(), der.size()) + "\n" + std::string(kPemEnd) + "\n";
  sodium_memzero(der.data(), der.size());
  return out;
}

std::string SigningKey::sign(std::string_view message) const {
  ready();
  std::array<unsigned char, kSignatureBytes> signature;
  crypto_sign_detached(signature.data(), nullptr, reinterpret_cast<const unsigned char*>(message.data()),
                       message.size(), secret_.data());
  return to_base64(signature.data(), signature.size());
}

}  // namespace velmora::signing
