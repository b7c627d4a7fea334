// Ed25519 keys and signatures: what the publisher signs verifies with the
// public key, and nothing else does; the private key file is the one
// openssl writes and reads.
#include "signing/signing.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/fixtures.h"
#include "support/linux_program.h"

namespace velmora::signing {
namespace {

using fixtures::read_file;
using fixtures::TempDir;
using fixtures::write_file;

const std::string kManifest = R"({"version":"1.0","files":[{"path":"data/a.txt","size":1,"sha256":")" +
                              std::string(64, 'a') + R"(","url":"data/aa/a"}]})";

// `text` with one bit of byte `at` flipped.
std::string flipped(std::string text, std::size_t at, unsigned bit = 0) {
  text[at] = static_cast<char>(text[at] ^ (1u << bit));
  return text;
}

// The raw public key of a PEM private key file, as openssl derives it: the
// last 32 bytes of its SubjectPublicKeyInfo.
std::string openssl_public_key(const TempDir& dir, const std::filesystem::path& key_file) {
  const auto key = testsupport::linux_path(key_file);
  const auto out = testsupport::linux_path(dir / "public.der");
  if (!key || !out) return "no path";
  auto run = testsupport::run_linux_program({"openssl", "pkey", "-in", *key, "-pubout", "-outform", "DER", "-out", *out},
                                            std::chrono::seconds(30));
  if (!run || run->code != 0) return "openssl failed: " + (run ? run->err : run.error());
  const std::string der = read_file(dir / "public.der");
  return der.size() < kPublicKeyBytes ? "short" : der.substr(der.size() - kPublicKeyBytes);
}

std::string raw(const PublicKey& key) { return std::string(key.bytes.begin(), key.bytes.end()); }

TEST(Signatures, VerifyWithTheMatchingKeyOnly) {
  const SigningKey key = SigningKey::generate();
  const SigningKey other = SigningKey::generate();
  const std::string signature = key.sign(kManifest);
  EXPECT_EQ(signature.size(), 88u) << "base64 of 64 bytes";
  EXPECT_TRUE(verify(key.public_key(), kManifest, signature));
  // A signature file ends in a line feed; blanks do not matter.
  EXPECT_TRUE(verify(key.public_key(), kManifest, signature + "\n"));
  EXPECT_TRUE(verify(key.public_key(), kManifest, signature + "\r\n"));

  EXPECT_FALSE(verify(other.public_key(), kManifest, signature)) << "a key from another pair";
  EXPECT_FALSE(verify(key.public_key(), kManifest, other.sign(kManifest)));
  EXPECT_FALSE(verify(key.public_key(), kManifest + " ", signature)) << "bytes added";
  EXPECT_FALSE(verify(key.public_key(), kManifest.substr(1), signature)) << "bytes taken away";
  EXPECT_FALSE(verify(key.public_key(), kManifest, ""));
  EXPECT_FALSE(verify(key.public_key(), kManifest, signature.substr(0, 86))) << "cut short";
  EXPECT_FALSE(verify(key.public_key(), kManifest, signature + "AAAA")) << "too long";
  EXPECT_FALSE(verify(key.public_key(), kManifest, "not base64 at all!"));
}

TEST(Signatures, OneFlippedBitAnywhereIsRefused) {
  const SigningKey key = SigningKey::generate();
  const std::string signature = key.sign(kManifest);
  for (std::size_t at = 0; at < kManifest.size(); ++at)
    for (unsigned bit = 0; bit < 8; ++bit)
      ASSERT_FALSE(verify(key.public_key(), flipped(kManifest, at, bit), signature)) << "manifest byte " << at;
  // Each byte of the signature, through its base64 text: decoded, flipped,
  // encoded again, so the text stays well-formed.
  const SigningKey same = *SigningKey::from_pem(key.pem());
  EXPECT_EQ(same.sign(kManifest), signature) << "Ed25519 signatures are deterministic";
  for (std::size_t at = 0; at < signature.size() - 2; ++at) {
    // Changing a base64 letter to another letter changes the bits it holds.
    std::string changed = signature;
    changed[at] = changed[at] == 'A' ? 'B' : 'A';
    ASSERT_FALSE(verify(key.public_key(), kManifest, changed)) << "signature character " << at;
  }
}

TEST(Signatures, ReleaseMessageNamesVersionAndDigest) {
  EXPECT_EQ(release_message("1.2.0", std::string(64, 'f')), "velmora-launcher 1.2.0 " + std::string(64, 'f'));
  const SigningKey key = SigningKey::generate();
  const std::string signature = key.sign(release_message("1.2.0", std::string(64, 'f')));
  EXPECT_TRUE(verify(key.public_key(), release_message("1.2.0", std::string(64, 'f')), signature));
  EXPECT_FALSE(verify(key.public_key(), release_message("1.2.1", std::string(64, 'f')), signature));
  EXPECT_FALSE(verify(key.public_key(), release_message("1.2.0", std::string(63, 'f') + "e"), signature));
}

TEST(PublicKeys, TextIsTheBase64OfThe32Bytes) {
  const SigningKey key = SigningKey::generate();
  const std::string text = public_key_text(key.public_key());
  EXPECT_EQ(text.size(), 44u);
  EXPECT_EQ(text.back(), '=');
  auto parsed = parse_public_key(text);
  ASSERT_TRUE(parsed) << parsed.error();
  EXPECT_EQ(*parsed, key.public_key());
  EXPECT_TRUE(parse_public_key(" " + text + "\n")) << "blanks around it";

  for (const std::string& bad : {std::string(), text.substr(0, 43), text + "AAAA", std::string(44, '*'),
                                std::string("AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"),  // 32 bytes unpadded
                                public_key_text(key.public_key()).replace(43, 1, "A")}) {
    SCOPED_TRACE(bad);
    auto refused = parse_public_key(bad);
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().find("not an Ed25519 public key"), std::string::npos) << refused.error();
  }
}

TEST(PrivateKeys, PemRoundTripKeepsTheKey) {
  const SigningKey key = SigningKey::generate();
  const std::string pem = key.pem();
  EXPECT_TRUE(pem.starts_with("-----BEGIN PRIVATE KEY-----\n")) << pem;
  EXPECT_TRUE(pem.ends_with("\n-----END PRIVATE KEY-----\n")) << pem;
  auto read = SigningKey::from_pem(pem);
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(read->public_key(), key.public_key());
  EXPECT_EQ(read->pem(), pem);
  EXPECT_NE(SigningKey::generate().public_key(), key.public_key()) << "each key is new";
}

TEST(PrivateKeys, OtherPemTextsAreRefused) {
  const std::string pem = SigningKey::generate().pem();
  const std::string body = pem.substr(28, 64);
  // The object identifier's last byte 0x70 is in the base64 group "K2Vw";
  // "K2Vu" makes it 0x6e.
  std::string x25519 = body;
  ASSERT_EQ(x25519.substr(12, 4), "K2Vw");
  x25519.replace(12, 4, "K2Vu");
  ASSERT_TRUE(SigningKey::from_pem(pem));
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"empty", ""},
      {"public key", "-----BEGIN PUBLIC KEY-----\nMCowBQYDK2VwAyEAGb9ECWmEzf6FQbrBZ9w7lshQhqowtrbLDFw4rXAxZuE=\n-----END PUBLIC KEY-----\n"},
      {"no end line", "-----BEGIN PRIVATE KEY-----\n" + body + "\n"},
      {"short body", "-----BEGIN PRIVATE KEY-----\n" + body.substr(0, 60) + "\n-----END PRIVATE KEY-----\n"},
      // Another algorithm's PKCS#8 prefix: X25519 (1.3.101.110) instead of
      // Ed25519 (1.3.101.112), the length the same.
      {"X25519 key", "-----BEGIN PRIVATE KEY-----\n" + x25519 + "\n-----END PRIVATE KEY-----\n"},
      {"a key with its public half (PKCS#8 v2)",
       "-----BEGIN PRIVATE KEY-----\nMFMCAQEwBQYDK2VwBCIEINTuctv5E1hK1bbY8fdp+K06/nwoy/HU++CXqI9EdVhC\n"
       "oSMDIQAZv0QJaYTN/oVBusFn3DuWyFCGqjC2tssMXDitcDFm4Q==\n-----END PRIVATE KEY-----\n"},
  };
  for (const auto& [name, text] : cases) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(SigningKey::from_pem(text));
  }
}

// The operator may make the key with openssl instead, and read ours with it.
TEST(PrivateKeys, SameFileAsOpensslWritesAndReads) {
  TempDir dir;
  const auto theirs = testsupport::linux_path(dir / "openssl.pem");
  ASSERT_TRUE(theirs) << theirs.error();
  auto made = testsupport::run_linux_program({"openssl", "genpkey", "-algorithm", "ed25519", "-out", *theirs},
                                             std::chrono::seconds(30));
  ASSERT_TRUE(made) << made.error();
  ASSERT_EQ(made->code, 0) << made->err;
  auto read = SigningKey::from_pem(read_file(dir / "openssl.pem"));
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(raw(read->public_key()), openssl_public_key(dir, dir / "openssl.pem"));
  EXPECT_EQ(read->pem(), read_file(dir / "openssl.pem")) << "byte for byte the same file";

  const SigningKey ours = SigningKey::generate();
  write_file(dir / "ours.pem", ours.pem());
  EXPECT_EQ(raw(ours.public_key()), openssl_public_key(dir, dir / "ours.pem"));
}

}  // namespace
}  // namespace velmora::signing
