// The signature checks of fetched documents and releases, against the dev
// server serving documents and their signatures as static files.
#include "api/signatures.h"

#include <gtest/gtest.h>

#include "api/requests.h"
#include "api/server_fixture.h"

namespace velmora::api {
namespace {

using test::ApiServer;
using test::patient_options;

// Runs the signature checks on three levels: plain functions on key text and addresses, the
// release check on a struct in memory, and document checks that go through a client to a server
// started for each test. The document tests write doc.json and doc.json.sig into the server's
// static folder, so a step sees the files that earlier steps of its test left there. Refusals are
// compared by their whole user-facing text, so a change of wording fails these tests too.
const std::string kDocument = R"({"version":"2.0","files":[]})";

// Folds success into "ok", so one EXPECT_EQ checks both the outcome and the exact reason, and a
// mismatch prints the real text.
std::string failure_text(const VoidResult& result) { return result ? "ok" : result.error().text(); }

// The result has two levels: the outer one tells whether the text was acceptable, the inner one
// whether it held a key. Empty text is a success without a key.
TEST(TrustedKeyText, EmptyIsNoneAndAnythingElseMustBeAKey) {
  auto none = trusted_key_from_text("");
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->has_value());
  const signing::SigningKey key = signing::SigningKey::generate();
  auto some = trusted_key_from_text(signing::public_key_text(key.public_key()));
  ASSERT_TRUE(some);
  EXPECT_EQ(*some, key.public_key());
  // A space does not count as empty, "AAAA" is valid base64 but gives 3 bytes instead of 32, and
  // the last text has 43 characters where 32 bytes take 44 with padding.
  for (const char* bad : {" ", "AAAA", "GQ/ECWmEzf6FQbrBZ9w7lshQhqowtrbLDFw4rXAxZuE"}) {
    auto refused = trusted_key_from_text(bad);
    ASSERT_FALSE(refused) << bad;
    EXPECT_EQ(refused.error().text(),
              "Ключ проверки подписей (trusted_key) записан неверно: нужен base64 32 байт открытого ключа Ed25519");
  }
}

TEST(SignatureAddress, BesideTheDocumentWithItsQuery) {
  auto client = ApiClient::create("https://api.example.net/velmora/");
  ASSERT_TRUE(client);
  // The suffix joins the path, ahead of the query, and the fragment is dropped: ab.json?v=2#top
  // becomes ab.json.sig?v=2. Relative links are resolved against the client's base, so they keep
  // its /velmora/ prefix.
  const std::pair<const char*, const char*> cases[] = {
      {"api/v1/client/manifest", "https://api.example.net/velmora/api/v1/client/manifest.sig"},
      {"https://cdn.example.net/client/ab.json", "https://cdn.example.net/client/ab.json.sig"},
      {"https://cdn.example.net/client/ab.json?v=2#top", "https://cdn.example.net/client/ab.json.sig?v=2"},
      {"client/ab.json#top", "https://api.example.net/velmora/client/ab.json.sig"},
  };
  for (const auto& [link, expected] : cases) {
    auto address = signature_address(*client, link);
    ASSERT_TRUE(address) << link;
    EXPECT_EQ(address->href(), expected) << link;
  }
}

TEST(ReleaseSignature, CoversVersionAndDigest) {
  const signing::SigningKey key = signing::SigningKey::generate();
  const signing::SigningKey other = signing::SigningKey::generate();
  LauncherInfo release{"2.0.0", "data/ab/release", std::string(64, 'a'), false};
  const std::string refused = "Обновление лаунчера 2.0.0 не подписано проектом: подпись отсутствует или неверна";
  EXPECT_EQ(failure_text(check_release_signature(release, std::nullopt)), "ok") << "no key, no check";
  EXPECT_EQ(failure_text(check_release_signature(release, key.public_key())), refused) << "unsigned";

  release.signature = key.sign(signing::release_message(release.latest, release.sha256));
  EXPECT_EQ(failure_text(check_release_signature(release, key.public_key())), "ok");
  EXPECT_EQ(failure_text(check_release_signature(release, other.public_key())), refused) << "another key";
  // Each alteration starts from a fresh copy of the signed release, so a refusal can come from
  // that one change alone.
  LauncherInfo changed = release;
  changed.sha256[10] = 'b';
  EXPECT_EQ(failure_text(check_release_signature(changed, key.public_key())), refused) << "another file";
  changed = release;
  // Picks a letter that is sure to differ from the present one: 'A' becomes 'B', anything else
  // becomes 'A'. The length stays the same.
  changed.signature[5] = changed.signature[5] == 'A' ? 'B' : 'A';
  EXPECT_EQ(failure_text(check_release_signature(changed, key.public_key())), refused) << "signature changed";
}

class DocumentSignatures : public ::testing::Test {
 protected:
  // A failed ASSERT here keeps the test body from running, so the tests may dereference client_
  // without a check. The document starts out unsigned.
  void SetUp() override {
    server_ = ApiServer::start();
    ASSERT_NE(server_, nullptr);
    auto client = ApiClient::create(server_->base(), patient_options());
    ASSERT_TRUE(client);
    client_.emplace(std::move(*client));
    fixtures::write_file(static_file("doc.json"), kDocument);
  }

  std::filesystem::path static_file(const std::string& name) { return server_->root() / "static" / name; }
  // Writes the signature file alone. The text is passed in, not read from doc.json, so the two can
  // be made to disagree; the final newline must not spoil a good signature.
  void sign(const signing::SigningKey& by, const std::string& text) {
    fixtures::write_file(static_file("doc.json.sig"), by.sign(text) + "\n");
  }

  std::unique_ptr<ApiServer> server_;
  std::optional<ApiClient> client_;
  const signing::SigningKey key_ = signing::SigningKey::generate();
};

TEST_F(DocumentSignatures, TakenOnlyWithAValidSignatureBesideIt) {
  const std::string missing = "Файлы сервера не подписаны проектом: у «static/doc.json» нет подписи";
  const std::string wrong = "Файлы сервера не подписаны проектом: подпись «static/doc.json» неверна";
  EXPECT_EQ(failure_text(check_document_signature(*client_, "static/doc.json", kDocument, key_.public_key())), missing);

  sign(key_, kDocument);
  EXPECT_EQ(failure_text(check_document_signature(*client_, "static/doc.json", kDocument, key_.public_key())), "ok");
  auto body = fetch_document(*client_, "static/doc.json", key_.public_key());
  ASSERT_TRUE(body) << body.error().text();
  EXPECT_EQ(*body, kDocument);

  std::string edited = kDocument;
  // Flips the lowest bit of the character at index 12, turning version "2.0" into "3.0": still
  // valid JSON of the same length, so the signature alone can tell.
  edited[12] ^= 1;
  EXPECT_EQ(failure_text(check_document_signature(*client_, "static/doc.json", edited, key_.public_key())), wrong);
  // The server now hands out the edited text while the signature beside it still covers the
  // original.
  fixtures::write_file(static_file("doc.json"), edited);
  auto refused = fetch_document(*client_, "static/doc.json", key_.public_key());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), wrong) << "a document edited after signing";
  EXPECT_TRUE(fetch_document(*client_, "static/doc.json")) << "without a key it is taken as it is";

  // Signs exactly the text now being served, so the key is the one thing that does not match.
  sign(signing::SigningKey::generate(), edited);
  EXPECT_EQ(failure_text(check_document_signature(*client_, "static/doc.json", edited, key_.public_key())), wrong)
      << "signed by another key";
  fixtures::write_file(static_file("doc.json.sig"), "not a signature");
  EXPECT_EQ(failure_text(check_document_signature(*client_, "static/doc.json", edited, key_.public_key())), wrong);
}

// A server that cannot answer now is no proof of a missing signature: its
// error comes back as it is, for the caller to treat as it treats others.
TEST_F(DocumentSignatures, ServerErrorsComeBackAsTheyAre) {
  auto down = check_document_signature(*client_, "down/doc.json", kDocument, key_.public_key());
  ASSERT_FALSE(down);
  EXPECT_EQ(down.error().text(), "Слишком много регистраций с вашего адреса. Попробуйте через час.");
  // The expected text here is just the HTTP status. Neither failure may turn into the "нет
  // подписи" text, which would blame the project's files for a server fault.
  auto gateway = check_document_signature(*client_, "html/doc.json", kDocument, key_.public_key());
  ASSERT_FALSE(gateway);
  EXPECT_EQ(gateway.error().text(), "Сервер вернул ошибку HTTP 502");
}

TEST_F(DocumentSignatures, OverlayManifestNeedsItsSignatureWithAKey) {
  EXPECT_TRUE(fetch_manifest(*client_)) << "without a key as before";
  auto refused = fetch_manifest(*client_, key_.public_key());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), "Файлы сервера не подписаны проектом: у «api/v1/client/manifest» нет подписи");
}

}  // namespace
}  // namespace velmora::api
