// Signed publishing: velmora-publish keygen, the signatures a publish with
// --signing-key writes, and the launcher's command line against nginx
// serving them, with and without the operator's key in its settings.
#include <gtest/gtest.h>

#include <algorithm>
#include <span>
#include <nlohmann/json.hpp>

#include "api/records.h"
#include "hashing/sha256.h"
#include "publish/publish_fixture.h"
#include "signing/signing.h"
#include "support/nginx.h"
#include "support/process.h"
#include "task/task.h"

namespace velmora::publish {
namespace {

using namespace testing;
using namespace std::chrono_literals;
using json = nlohmann::json;
using testsupport::Nginx;

// A key made by openssl, as an operator may make it, and its public half.
struct OperatorKey {
  // Path of the private key in PEM form; signed_args() passes it to --signing-key.
  fs::path file;
  // Taken from the private key in `file`, so the tests can check signatures without asking the
  // publisher which key it used.
  signing::PublicKey public_key;
};

// The PEM written by openssl is read back through SigningKey::from_pem, so a key from another tool
// has to be accepted too. Both failures, the command's and the parser's, come back as text for the
// caller to assert on.
std::expected<OperatorKey, std::string> openssl_key(const fs::path& file) {
  auto made = fixtures::run({"openssl", "genpkey", "-algorithm", "ed25519", "-out", file.string()}, {}, 30s);
  if (made.code != 0) return std::unexpected("openssl genpkey: " + made.err);
  auto key = signing::SigningKey::from_pem(fixtures::read_file(file));
  if (!key) return std::unexpected(key.error());
  return OperatorKey{file, key->public_key()};
}

// What the launcher prints for a failed task, newline included, so the tests can compare its whole
// output and notice anything extra.
std::string failed(const std::string& text) { return debug_string(TaskOutcome(outcome::Failed{text})) + "\n"; }

// Covers three exit codes: 0 for a written key, 1 when the file cannot be created and 2 when --out
// is missing.
TEST(Keygen, WritesANewKeyOnceAndPrintsItsPublicKey) {
  fixtures::TempDir dir;
  const fs::path file = dir / "operator.pem";
  auto made = publish({"keygen", "--out", file.string()});
  ASSERT_EQ(made.code, 0) << made.err;
  const std::string pem = fixtures::read_file(file);
  auto key = signing::SigningKey::from_pem(pem);
  ASSERT_TRUE(key) << key.error();
  // The expected text is derived from the key in the file, so the printed public half has to
  // belong to the private key that was stored.
  EXPECT_EQ(made.out, signing::public_key_text(key->public_key()) + "\n");
  // Compared for equality, mode 0600: one more bit for the group or for others would fail the
  // test.
  EXPECT_EQ(fs::status(file).permissions(), fs::perms::owner_read | fs::perms::owner_write);

  auto again = publish({"keygen", "--out", file.string()});
  EXPECT_EQ(again.code, 1);
  EXPECT_NE(again.err.find("cannot create " + file.string()), std::string::npos) << again.err;
  EXPECT_EQ(fixtures::read_file(file), pem) << "an existing key is never replaced";

  // A free path works again, so the refusal above came from the existing file.
  auto second = publish({"keygen", "--out", (dir / "second.pem").string()});
  ASSERT_EQ(second.code, 0) << second.err;
  EXPECT_NE(second.out, made.out) << "each key is new";
  EXPECT_EQ(publish({"keygen"}).code, 2);
}

// Adds an operator key, a status file and a launcher build to the base fixture's folder. Tests put
// a command line together from release_args() and signed_args(), run the publisher, and then check
// what lies in out_ against key_.
class SignedPublish : public ClientFolder {
 protected:
  // The base goes first because the paths below are built on its dir_. A failed ASSERT returns
  // from this function alone, so a derived SetUp has to look for the failure itself.
  void SetUp() override {
    ClientFolder::SetUp();
    auto key = openssl_key(dir_ / "operator.pem");
    ASSERT_TRUE(key) << key.error();
    key_ = *key;
    fixtures::write_file(dir_ / "status.json", R"({"project":"VELMORA","servers":[]})");
    fixtures::write_file(dir_ / "release.exe", "new launcher build " + noise(50'000, 61));
  }

  // The version becomes part of the signed release message, so a test that verifies the signature
  // must name the same one.
  std::vector<std::string> release_args(const std::string& version = "9.0.0") {
    return {"--status", (dir_ / "status.json").string(), "--launcher", (dir_ / "release.exe").string(),
            "--launcher-version", version};
  }
  // Takes a list and returns it longer, so calls can be nested: signed_args(release_args()) gives
  // the six release arguments followed by the two for the key.
  std::vector<std::string> signed_args(std::vector<std::string> extra = {}) {
    extra.insert(extra.end(), {"--signing-key", key_.file.string()});
    return extra;
  }
  // The signature lies beside its file under the same name plus ".sig" and covers the bytes as
  // stored, so even reformatted JSON would no longer match. The ".sig" text is passed on with its
  // closing newline, which verify() has to accept.
  bool verifies(const std::string& file) {
    return signing::verify(key_.public_key, fixtures::read_file(out_ / file),
                           fixtures::read_file(out_ / (file + ".sig")));
  }

  OperatorKey key_;
};

TEST_F(SignedPublish, SignsBothManifestsAndTheRelease) {
  auto run = publish(args("http://cdn.example.net/", signed_args(release_args())));
  ASSERT_EQ(run.code, 0) << run.err;
  // The second manifest's path is read from the first one, relative to out_, so the test follows
  // the same link a client would.
  const std::string client_manifest =
      json::parse(fixtures::read_file(out_ / "api/v1/client/manifest"))["baseClient"]["manifest"].get<std::string>();
  EXPECT_TRUE(verifies("api/v1/client/manifest"));
  EXPECT_TRUE(verifies(client_manifest));
  EXPECT_TRUE(fixtures::read_file(out_ / "api/v1/client/manifest.sig").ends_with("\n"));

  const json release = json::parse(fixtures::read_file(out_ / "launcher.json"));
  // A release is signed through a message made of its version and digest, and the signature sits
  // inside the JSON record instead of a ".sig" file. Neither value can be changed alone without
  // breaking it.
  const std::string message = signing::release_message("9.0.0", release["sha256"].get<std::string>());
  EXPECT_TRUE(signing::verify(key_.public_key, message, release["signature"].get<std::string>()));
  EXPECT_EQ(json::parse(fixtures::read_file(out_ / "api/v1/status"))["launcher"], release)
      << "the status carries the same record";

  // One flipped bit of the manifest no longer verifies.
  std::string manifest = fixtures::read_file(out_ / "api/v1/client/manifest");
  // Flipping a bit keeps the length, so the refusal has to come from the content.
  manifest[manifest.size() / 2] ^= 0x01;
  EXPECT_FALSE(signing::verify(key_.public_key, manifest, fixtures::read_file(out_ / "api/v1/client/manifest.sig")));
}

// Signatures can turn up in two places, as ".sig" files and as a field of the release record, so
// both are looked at.
TEST_F(SignedPublish, WithoutAKeyNothingIsSigned) {
  auto run = publish(args("http://cdn.example.net/", release_args()));
  ASSERT_EQ(run.code, 0) << run.err;
  for (const auto& [rel, bytes] : snapshot(out_)) EXPECT_FALSE(rel.ends_with(".sig")) << rel;
  EXPECT_FALSE(json::parse(fixtures::read_file(out_ / "launcher.json")).contains("signature"));
}

TEST_F(SignedPublish, AKeyThatCannotBeReadStopsBeforeAnythingIsWritten) {
  // This file exists and can be read, but its label says public key, and signing needs the private
  // half. Together with the missing path it covers both ways a key can fail to load.
  fixtures::write_file(dir_ / "public.pem", "-----BEGIN PUBLIC KEY-----\nMCowBQYDK2VwAyEAGb9ECWmEzf6FQbrBZ9w7lshQhqowtrbLDFw4rXAxZuE=\n-----END PUBLIC KEY-----\n");
  for (const fs::path& bad : {dir_ / "missing.pem", dir_ / "public.pem"}) {
    SCOPED_TRACE(bad.string());
    auto run = publish(args("http://cdn.example.net/", {"--signing-key", bad.string()}));
    EXPECT_EQ(run.code, 1);
    EXPECT_NE(run.err.find(bad.string()), std::string::npos) << run.err;
    // An empty snapshot means the key was loaded before the first output file was written.
    EXPECT_EQ(snapshot(out_), (std::map<std::string, std::string>{}));
  }
}

// The launcher's command line against nginx serving a signed tree; the key
// is in the data folder's settings, as an operator's shipped config.json
// would carry it.
class SignedServed : public SignedPublish {
 protected:
  void SetUp() override {
    SignedPublish::SetUp();
    // An ASSERT that failed in the base SetUp does not stop this one; without the check it would
    // go on with an empty key_.
    if (HasFatalFailure()) return;
    // Nothing has been published yet, so the folder nginx serves must be made before it starts.
    fs::create_directories(out_);
    auto started = Nginx::start(out_, dir_ / "nginx");
    ASSERT_TRUE(started) << started.error();
    nginx_ = std::move(*started);
    // Tests start with the key trusted; those that need the other case call trust("") later.
    trust(signing::public_key_text(key_.public_key));
  }

  // Replaces the whole config.json. An empty key leaves the setting out altogether instead of
  // writing an empty string. The text goes into the JSON unescaped, so it must not contain quotes
  // or backslashes.
  void trust(const std::string& key) {
    fixtures::write_file(data_ / "config.json", key.empty() ? "{}" : R"({"trusted_key":")" + key + R"("})");
  }
  // Publishes with nginx's own address as the base, so links in the tree lead back to this server.
  // A second call writes into the same out_, which is how a test turns an unsigned tree into a
  // signed one.
  void publish_here(std::vector<std::string> extra) {
    auto run = publish(args(nginx_->base_url(), std::move(extra)));
    ASSERT_EQ(run.code, 0) << run.err;
  }
  // Runs the launcher program itself as a separate process, pointed at this nginx and at data_,
  // where trust() leaves the settings.
  fixtures::RunResult cli(const std::string& command, std::vector<std::string> extra) {
    std::vector<std::string> argv = {kCli.string(), command, "--api", nginx_->base_url(), "--data", data_.string()};
    argv.insert(argv.end(), extra.begin(), extra.end());
    return fixtures::run(argv, {}, 120s);
  }
  // Every path requested since the log was last cleared. A request of the
  // test's own goes last: once nginx has logged it, it has logged all that
  // came before.
  std::vector<std::string> requested() {
    // The number grows with each call, so the mark of an earlier call still in the log cannot end
    // the wait too soon.
    const std::string mark = "/end-of-run-" + std::to_string(++marks_);
    // base_url() ends with a slash, so the mark's own is dropped. The reply does not matter, just
    // the log line it causes.
    fixtures::run({"curl", "-s", "-o", "/dev/null", nginx_->base_url() + mark.substr(1)}, {}, 30s);
    std::vector<std::string> paths;
    EXPECT_TRUE(fixtures::eventually(
        [&] {
          // Each attempt reads the whole log again; without clearing, paths from earlier attempts
          // would be listed twice.
          paths.clear();
          for (const auto& r : nginx_->access_log()) paths.push_back(r.path);
          return std::find(paths.begin(), paths.end(), mark) != paths.end();
        },
        10s));
    std::erase_if(paths, [](const std::string& p) { return p.starts_with("/end-of-run-"); });
    return paths;
  }
  // Leaves the paths under /data/ and /raw/, so fetching manifests and signatures does not count
  // as fetching content.
  std::vector<std::string> content_requested() {
    auto paths = requested();
    std::erase_if(paths, [](const std::string& p) { return !p.starts_with("/data/") && !p.starts_with("/raw/"); });
    return paths;
  }
  static bool any_signature(const std::vector<std::string>& paths) {
    return std::any_of(paths.begin(), paths.end(), [](const std::string& p) { return p.ends_with(".sig"); });
  }

  std::unique_ptr<Nginx> nginx_;
  // Not created by the fixture, so a test can take its absence as proof that nothing was
  // installed.
  fs::path game_ = dir_ / "game";
  fs::path data_ = dir_ / "launcher-data";
  int marks_ = 0;
};

TEST_F(SignedServed, InstallAndPlayCheckTheSignatures) {
  publish_here(signed_args());
  auto done = cli("install", {"--folder", game_.string()});
  ASSERT_EQ(done.code, 0) << done.err;
  EXPECT_EQ(differences(game_), std::vector<std::string>{});
  const auto paths = requested();
  EXPECT_NE(std::find(paths.begin(), paths.end(), "/api/v1/client/manifest.sig"), paths.end());
  const std::string client_manifest =
      json::parse(fixtures::read_file(out_ / "api/v1/client/manifest"))["baseClient"]["manifest"].get<std::string>();
  // The manifest names its path without a leading slash, while the access log has one.
  EXPECT_NE(std::find(paths.begin(), paths.end(), "/" + client_manifest + ".sig"), paths.end());

  auto play = cli("play", {"--folder", game_.string()});
  ASSERT_EQ(play.code, 0) << play.err;
  EXPECT_NE(play.out.find("Synced"), std::string::npos) << play.out;
}

TEST_F(SignedServed, ManifestEditedOnTheServerIsRefusedWithTheKeyOnly) {
  publish_here(signed_args());
  ASSERT_EQ(cli("install", {"--folder", game_.string()}).code, 0);
  const auto before = snapshot(game_);

  // Someone with access to the server points an overlay file elsewhere.
  const fs::path manifest = out_ / "api/v1/client/manifest";
  // The ".sig" file stays as published, so it no longer fits the manifest once this is written
  // back.
  json edited = json::parse(fixtures::read_file(manifest));
  const std::string planted = "[overlay]\nlanguage=planted\n";
  fixtures::write_file(out_ / "data/planted.txt", planted);
  Sha256 digest;
  digest.update(std::as_bytes(std::span(planted.data(), planted.size())));
  for (auto& f : edited["files"]) {
    if (f["path"] != "data/settings.ini") continue;
    // Size, digest and link all fit the planted file, so the manifest agrees with itself and just
    // the signature can give the change away.
    f["size"] = planted.size();
    f["sha256"] = digest.finish();
    f["url"] = nginx_->base_url() + "data/planted.txt";
  }
  fixtures::write_file(manifest, edited.dump());

  // Drops the install's requests, so the content check below sees what the refused play asked for.
  nginx_->clear_access_log();
  auto refused = cli("play", {"--folder", game_.string()});
  EXPECT_EQ(refused.code, 1);
  // The text says the signature is wrong; a missing one has its own text, tested with the unsigned
  // tree.
  EXPECT_EQ(refused.out, failed("Файлы сервера не подписаны проектом: подпись «api/v1/client/manifest» неверна"));
  EXPECT_NE(fixtures::read_file(data_ / "launcher.log").find("task failed: Файлы сервера не подписаны проектом: подпись «api/v1/client/manifest» неверна"),
            std::string::npos);
  EXPECT_EQ(snapshot(game_), before) << "nothing written";
  EXPECT_EQ(content_requested(), std::vector<std::string>{});
  auto verify = cli("verify", {"--folder", game_.string()});
  EXPECT_EQ(verify.out, refused.out);

  // Without a key the launcher takes the server's word, as it always did.
  trust("");
  nginx_->clear_access_log();
  auto play = cli("play", {"--folder", game_.string()});
  EXPECT_NE(play.out.find("Synced"), std::string::npos) << play.out << play.err;
  // The planted file arrives, which shows that the edited manifest was usable and that the
  // signature alone caused the refusal above.
  EXPECT_EQ(fixtures::read_file(game_ / "data/settings.ini"), planted);
  const auto paths = requested();
  EXPECT_FALSE(any_signature(paths)) << "no request for a signature without a key";
  EXPECT_NE(std::find(paths.begin(), paths.end(), "/data/planted.txt"), paths.end());
}

// The same unsigned tree is installed twice and just the settings differ, so the key decides the
// outcome.
TEST_F(SignedServed, UnsignedTreeIsRefusedWithTheKeyAndUsedWithoutOne) {
  publish_here({});
  auto refused = cli("install", {"--folder", game_.string()});
  EXPECT_EQ(refused.code, 1);
  EXPECT_EQ(refused.out, failed("Файлы сервера не подписаны проектом: у «api/v1/client/manifest» нет подписи"));
  EXPECT_FALSE(fs::exists(game_)) << "nothing written";

  trust("");
  nginx_->clear_access_log();
  auto done = cli("install", {"--folder", game_.string()});
  ASSERT_EQ(done.code, 0) << done.err;
  EXPECT_EQ(differences(game_), std::vector<std::string>{});
  EXPECT_FALSE(any_signature(requested())) << "no request for a signature without a key";
}

// A malformed key must not be treated as no key, which would quietly turn the check off. The tree
// is fully signed, so the setting is the one thing that can fail.
TEST_F(SignedServed, KeyTextThatIsNoKeyStopsEveryCommand) {
  publish_here(signed_args(release_args()));
  trust("not a key");
  const std::string text = failed(
      "Ключ проверки подписей (trusted_key) записан неверно: нужен base64 32 байт открытого ключа Ed25519");
  for (const std::string command : {"play", "install"}) {
    auto run = cli(command, {"--folder", game_.string()});
    EXPECT_EQ(run.code, 1) << command;
    EXPECT_EQ(run.out, text) << command;
  }
  const fs::path exe = dir_ / "installed/velmora-launcher";
  fixtures::write_file(exe, "old launcher build");
  // Tested apart from the loop because self-update takes --exe instead of --folder.
  EXPECT_EQ(cli("self-update", {"--exe", exe.string()}).out, text);
  EXPECT_FALSE(fs::exists(game_));
  EXPECT_EQ(fixtures::read_file(exe), "old launcher build");
}

TEST_F(SignedServed, SelfUpdateTakesOnlyASignedRelease) {
  const fs::path exe = dir_ / "installed/velmora-launcher";
  fixtures::write_file(exe, "old launcher build");
  publish_here(release_args("9.0.0"));
  auto refused = cli("self-update", {"--exe", exe.string()});
  EXPECT_EQ(refused.code, 1);
  EXPECT_EQ(refused.out, failed("Обновление лаунчера 9.0.0 не подписано проектом: подпись отсутствует или неверна"));
  EXPECT_EQ(fixtures::read_file(exe), "old launcher build");
  // The name is the executable's plus ".update" plus the suffix of a partial download, so a
  // refused release leaves no piece of itself behind.
  EXPECT_FALSE(fs::exists(exe.string() + ".update.launcher_tmp"));

  // Same version and same build as before, now with a signature, so that alone turns the refusal
  // into an update.
  publish_here(signed_args(release_args("9.0.0")));
  auto done = cli("self-update", {"--exe", exe.string()});
  ASSERT_EQ(done.code, 0) << done.err << done.out;
  EXPECT_EQ(fixtures::read_file(exe), fixtures::read_file(dir_ / "release.exe"));
}

}  // namespace
}  // namespace velmora::publish
