// The root authorities built into the program: the public set without the
// roots that the browsers no longer trust and without expired ones. The
// certificates are looked at as bytes (their names are plain text inside),
// so the test needs no certificate library and runs the same everywhere.
#include "api/ca_bundle.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::api {
namespace {

// The bytes that base64 text stands for (blanks and line ends skipped).
std::string base64_decoded(std::string_view text) {
  std::string out;
  std::uint32_t bits = 0;
  int count = 0;
  for (char c : text) {
    int value;
    if (c >= 'A' && c <= 'Z') value = c - 'A';
    else if (c >= 'a' && c <= 'z') value = c - 'a' + 26;
    else if (c >= '0' && c <= '9') value = c - '0' + 52;
    else if (c == '+') value = 62;
    else if (c == '/') value = 63;
    else continue;
    bits = (bits << 6) | static_cast<std::uint32_t>(value);
    count += 6;
    if (count >= 8) {
      count -= 8;
      out.push_back(static_cast<char>((bits >> count) & 0xFF));
    }
  }
  return out;
}

// The DER bytes of every certificate of a PEM bundle.
std::vector<std::string> certificates(std::string_view pem) {
  constexpr std::string_view kBegin = "-----BEGIN CERTIFICATE-----";
  constexpr std::string_view kEnd = "-----END CERTIFICATE-----";
  std::vector<std::string> out;
  for (auto begin = pem.find(kBegin); begin != std::string_view::npos; begin = pem.find(kBegin, begin)) {
    begin += kBegin.size();
    const auto end = pem.find(kEnd, begin);
    if (end == std::string_view::npos) break;
    out.push_back(base64_decoded(pem.substr(begin, end - begin)));
    begin = end;
  }
  return out;
}

// How many of the certificates hold `text` (a name, written as it is in the
// certificate's subject).
std::size_t holding(const std::vector<std::string>& roots, std::string_view text) {
  return static_cast<std::size_t>(
      std::count_if(roots.begin(), roots.end(), [&](const std::string& der) { return der.find(text) != der.npos; }));
}

TEST(BuiltinRoots, LeaveOutTheRootsTheBrowsersNoLongerTrustAndExpiredOnes) {
  const std::vector<std::string> roots = certificates(builtin_ca_bundle());
  ASSERT_GT(roots.size(), 100u);
  // The search finds a root by its name: these are in the set.
  for (const char* kept : {"ISRG Root X1", "DigiCert Global Root G2", "USERTrust RSA Certification Authority"})
    EXPECT_EQ(holding(roots, kept), 1u) << kept;

  const char* const left_out[] = {
      // Distrusted by Mozilla.
      "TrustCor ECA-1",
      "TrustCor RootCert CA-1",
      "TrustCor RootCert CA-2",
      "E-Tugra Certification Authority",
      "E-Tugra Global Root CA ECC v3",
      "E-Tugra Global Root CA RSA v3",
      // No TLS certificate of theirs is accepted any more.
      "Entrust.net Certification Authority (2048)",
      "Entrust Root Certification Authority",
      "Entrust Root Certification Authority - EC1",
      "Entrust Root Certification Authority - G2",
      "Entrust Root Certification Authority - G4",
      // Expired (in 2023 and 2025).
      "Baltimore CyberTrust Root",
      "Hongkong Post Root CA 1",
      "Security Communication RootCA1",
  };
  for (const char* name : left_out) EXPECT_EQ(holding(roots, name), 0u) << name;
  // Nor any other root of those three companies.
  for (const char* company : {"TrustCor", "E-Tugra", "Entrust"}) EXPECT_EQ(holding(roots, company), 0u) << company;
}

}  // namespace
}  // namespace velmora::api
