// Ed25519 signatures, on libsodium: the publisher signs what it puts on a
// server with the operator's private key, and a launcher that trusts the
// matching public key checks them before it uses what it fetched.
//
// What is signed:
//   the overlay manifest        its exact bytes; the signature in a file
//   the full-install manifest   beside it named "{file}.sig"
//   a launcher release          release_message(version, sha256), the
//                               signature in the release record
// A signature travels as the base64 (standard alphabet, padded) of its 64
// bytes, a public key as the base64 of its 32 bytes. A signature file may
// end in a line feed.
//
// The private key is kept in the PEM form `openssl genpkey -algorithm
// ed25519` writes: a PKCS#8 structure of 48 bytes whose last 32 are the
// seed the key pair derives from.
//
// Threads: everything here is safe on any thread; a SigningKey is read-only
// once made.
#pragma once

#include <array>
#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

namespace velmora::signing {

template <class T>
using Expected = std::expected<T, std::string>;

inline constexpr std::size_t kPublicKeyBytes = 32;
inline constexpr std::size_t kSeedBytes = 32;
inline constexpr std::size_t kSignatureBytes = 64;

// The name a detached signature file has beside the file it signs.
inline constexpr std::string_view kSignatureSuffix = ".sig";

struct PublicKey {
  std::array<unsigned char, kPublicKeyBytes> bytes{};
  friend bool operator==(const PublicKey&, const PublicKey&) = default;
};

// A public key from its text, the base64 of its 32 bytes (blanks around it
// ignored). The error says what is wrong, in English.
[[nodiscard]] Expected<PublicKey> parse_public_key(std::string_view text);
// The base64 of the key's 32 bytes: 44 characters.
std::string public_key_text(const PublicKey& key);

// Whether `signature` (base64, blanks ignored) is a valid signature of
// `message` by the private key of `key`.
[[nodiscard]] bool verify(const PublicKey& key, std::string_view message, std::string_view signature);

// The text a launcher release's signature covers: it names the version and
// the digest of the executable, so the signature holds for that file alone.
std::string release_message(std::string_view version, std::string_view sha256);

// An Ed25519 private key; its bytes are wiped when it ends.
class SigningKey {
 public:
  // A new key from the system's random source.
  static SigningKey generate();
  // The key in a PEM text as `openssl genpkey -algorithm ed25519` writes it
  // ("-----BEGIN PRIVATE KEY-----", base64 of the 48-byte PKCS#8 structure,
  // "-----END PRIVATE KEY-----"); anything else is refused.
  [[nodiscard]] static Expected<SigningKey> from_pem(std::string_view pem);

  SigningKey(const SigningKey& other);
  SigningKey& operator=(const SigningKey& other);
  ~SigningKey();

  // The same PEM text, with a line feed after each line.
  std::string pem() const;
  const PublicKey& public_key() const { return public_; }
  // The base64 of the signature of `message`.
  std::string sign(std::string_view message) const;

 private:
  explicit SigningKey(const unsigned char* seed);

  std::array<unsigned char, kSeedBytes> seed_{};
  std::array<unsigned char, kSeedBytes + kPublicKeyBytes> secret_{};  // libsodium's form
  PublicKey public_;
};

}  // namespace velmora::signing
