// The dev server seen from outside: the real binary on a loop-back port,
// driven with httplib's client.
#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>

#include "support/devserver.h"
#include "support/fixtures.h"

namespace {

namespace fs = std::filesystem;
namespace ts = velmora::testsupport;
using velmora::fixtures::TempDir;
using velmora::fixtures::write_file;
using json = nlohmann::json;

// SHA-256 test vectors: "abc", one million 'a', and the empty input.
constexpr const char* kAbcSha256 = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
constexpr const char* kMillionASha256 = "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0";
constexpr const char* kEmptySha256 = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

// Bytes whose value depends on their position, so a wrong offset shows.
std::string pattern(std::size_t size) {
  std::string text(size, '\0');
  // Since 7 is odd, i * 7 alone repeats only every 256 bytes; the i / 251 term shifts the values
  // so that blocks 256 apart differ as well. Offset 1000 gives (7000 + 3) & 0xFF = 91 and offset
  // 1256 gives (8792 + 5) & 0xFF = 93, where both would be 88 without the second term.
  for (std::size_t i = 0; i < size; ++i) text[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
  return text;
}

// Serves both as the content of static/pattern.bin and as the source of the expected slices. The
// last valid offset is 299999, which the range tests below rely on.
const std::string kPattern = pattern(300000);

// Turns an absolute link from a manifest into a path for client(). The base is expected to end in
// a slash, so the slash is put back in front of the rest; a link with another base comes back
// unchanged and makes the following request fail visibly.
std::string path_of(const std::string& url, const std::string& base) {
  return url.starts_with(base) ? "/" + url.substr(base.size()) : url;
}

// Gives each test its own root folder and server process. SetUp only writes files: the server
// waits for start(), so a test can first add files or choose arguments.
class DevServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    write_file(root() / "overlay" / "abc.txt", "abc");
    write_file(root() / "overlay" / "data" / "million a.bin", std::string(1000000, 'a'));
    write_file(root() / "static" / "pattern.bin", kPattern);
    // The space after the comma matters: parsing and re-serialising would drop it, so a byte
    // comparison of the body shows whether the file was passed through untouched.
    write_file(root() / "status.json", R"({"project":"VELMORA", "servers":[]})");
  }

  // Has to run before client() or server(), which dereference their optionals unchecked. The
  // server comes first because the client needs the host and port it reports. The function returns
  // void because ASSERT_TRUE needs that; the assertion leaves only this function, not the calling
  // test.
  void start(std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {"--root", root().string()};
    args.insert(args.end(), extra.begin(), extra.end());
    auto started = ts::DevServer::start(ts::devserver_binary(), args);
    ASSERT_TRUE(started) << started.error();
    server_.emplace(std::move(*started));
    client_.emplace(server_->host(), server_->port());
    // Bounds the wait for data, so a reply that never comes fails the test instead of hanging it.
    client_->set_read_timeout(std::chrono::seconds(10));
  }

  const fs::path& root() const { return dir_.path(); }
  httplib::Client& client() { return *client_; }
  ts::DevServer& server() { return *server_; }

  // Uses EXPECT rather than ASSERT because it returns a value. Without a reply the result is JSON
  // null; a body that does not parse gives a discarded value instead of an exception, which then
  // fails the caller's comparisons.
  json get_json(const std::string& path) {
    auto reply = client().Get(path);
    EXPECT_TRUE(reply) << httplib::to_string(reply.error());
    if (!reply) return nullptr;
    EXPECT_EQ(reply->status, 200) << path << ": " << reply->body;
    return json::parse(reply->body, nullptr, false);
  }

  // Leaves status and body unchecked, since callers also post requests that are meant to be
  // refused.
  httplib::Result post_json(const std::string& path, const json& body) {
    return client().Post(path, body.dump(), "application/json");
  }

 private:
  // Declared first and therefore destroyed last, so the folder object outlives the server that
  // reads from it.
  TempDir dir_;
  std::optional<ts::DevServer> server_;
  std::optional<httplib::Client> client_;  // ends before the server
};

TEST_F(DevServerTest, ManifestListsOverlayFilesWithDigestsAndLinks) {
  // The blank and the newline around the version are deliberate: the manifest has to report the
  // trimmed "7.1".
  write_file(root() / "overlay-version.txt", " 7.1\n");
  start();

  json manifest = get_json("/api/v1/client/manifest");
  EXPECT_EQ(manifest["version"], "7.1");
  EXPECT_EQ(manifest["exe"], "Drovnika.exe");
  EXPECT_FALSE(manifest.contains("baseClient"));
  // An ASSERT, because the elements are indexed next. The indexes also fix the order of the
  // entries.
  ASSERT_EQ(manifest["files"].size(), 2u) << manifest.dump();
  // Both references point into manifest. The later assignment to manifest replaces those elements,
  // so neither may be used after it.
  const json& abc = manifest["files"][0];
  const json& million = manifest["files"][1];
  EXPECT_EQ(abc["path"], "abc.txt");
  EXPECT_EQ(abc["size"], 3);
  EXPECT_EQ(abc["sha256"], kAbcSha256);
  EXPECT_EQ(abc["url"], server().base_url() + "files/abc.txt");
  EXPECT_EQ(million["path"], "data/million a.bin");
  EXPECT_EQ(million["size"], 1000000);
  EXPECT_EQ(million["sha256"], kMillionASha256);
  // The path keeps its plain space while the link encodes it as %20. Downloading through the link
  // below shows that the server decodes it back to the same file.
  EXPECT_EQ(million["url"], server().base_url() + "files/data/million%20a.bin");

  auto file = client().Get(path_of(million["url"], server().base_url()));
  ASSERT_TRUE(file);
  EXPECT_EQ(file->status, 200);
  EXPECT_EQ(file->body, std::string(1000000, 'a'));

  // Changes on disk show in the next manifest; a base client appears.
  write_file(root() / "overlay" / "abc.txt", "");
  write_file(root() / "baseclient.json", R"({"manifest":"http://127.0.0.1:1/full.json","note":null})");
  manifest = get_json("/api/v1/client/manifest");
  // An emptied file stays listed, with size 0 and the digest of no bytes, rather than dropping out
  // of the manifest.
  EXPECT_EQ(manifest["files"][0]["size"], 0);
  EXPECT_EQ(manifest["files"][0]["sha256"], kEmptySha256);
  EXPECT_EQ(manifest["baseClient"], json::parse(R"({"manifest":"http://127.0.0.1:1/full.json","note":null})"));
}

TEST_F(DevServerTest, HandMadeManifestAndApiFilesAreServedVerbatim) {
  // Not valid JSON as a whole, with a repeated key, a path leading upwards and trailing text. Any
  // parsing or checking on the way out would change or reject it, so an identical body proves a
  // plain copy.
  const std::string hand_made = R"({"files":[{"path":"../evil","size":1}],"files":[]} trailing)";
  write_file(root() / "manifest.json", hand_made);
  start();

  auto manifest = client().Get("/api/v1/client/manifest");
  ASSERT_TRUE(manifest);
  EXPECT_EQ(manifest->status, 200);
  EXPECT_EQ(manifest->body, hand_made);

  auto status = client().Get("/api/v1/status");
  ASSERT_TRUE(status);
  EXPECT_EQ(status->status, 200);
  EXPECT_EQ(status->body, R"({"project":"VELMORA", "servers":[]})");

  auto news = client().Get("/api/v1/news");  // no news.json
  ASSERT_TRUE(news);
  EXPECT_EQ(news->status, 404);
  // Compared as parsed JSON, so key order and spacing of the error body do not matter.
  EXPECT_EQ(json::parse(news->body, nullptr, false), json::parse(R"({"error":"not_found","message":""})"));
}

TEST_F(DevServerTest, StatusAnnouncesTheLauncherReleaseOfLauncherJson) {
  // The content "abc" lets the digest be checked against the known vector, and the space in the
  // name exercises link encoding.
  write_file(root() / "launcher" / "new launcher", "abc");
  write_file(root() / "launcher.json", R"({"latest":"2.0.0","file":"new launcher"})");
  start();

  json status = get_json("/api/v1/status");
  EXPECT_EQ(status["project"], "VELMORA");
  // Only "latest" and "file" were given: link and digest are derived from the file, and "required"
  // falls back to false.
  EXPECT_EQ(status["launcher"], json({{"latest", "2.0.0"},
                                      {"url", server().base_url() + "launcher/new%20launcher"},
                                      {"sha256", kAbcSha256},
                                      {"required", false}}));
  // Launcher downloads can be resumed too: from offset 1, the three bytes "abc" leave "bc".
  auto file = client().Get("/launcher/new%20launcher", {{"Range", "bytes=1-"}});
  ASSERT_TRUE(file);
  EXPECT_EQ(file->status, 206);
  EXPECT_EQ(file->body, "bc");

  // Link and digest can be set by hand, to serve a broken release.
  write_file(root() / "launcher.json",
             R"({"latest":"3","file":"new launcher","required":true,"sha256":"00","url":"ftp://x/y"})");
  EXPECT_EQ(get_json("/api/v1/status")["launcher"],
            json({{"latest", "3"}, {"url", "ftp://x/y"}, {"sha256", "00"}, {"required", true}}));

  // In turn: no file named, a file that does not exist, a version that is not a string, and a path
  // out of the launcher folder to a file that does exist. The server is not restarted, so
  // launcher.json has to be read anew for each request.
  for (const char* broken : {R"({"latest":"3"})", R"({"latest":"3","file":"missing"})",
                             R"({"latest":3,"file":"new launcher"})", R"({"latest":"3","file":"../status.json"})"}) {
    SCOPED_TRACE(broken);
    write_file(root() / "launcher.json", broken);
    auto reply = client().Get("/api/v1/status");
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 500);
    EXPECT_EQ(json::parse(reply->body, nullptr, false)["error"], "server_error");
  }
}

TEST_F(DevServerTest, RangeRequestsAnswerWithTheRequestedBytes) {
  start();
  const std::string total = std::to_string(kPattern.size());
  // An empty range means that no Range header is sent, and an empty content_range that none may
  // come back, since get_header_value gives "" for an absent header. Offset and length select the
  // expected slice of kPattern.
  struct Case {
    std::string range;
    int status;
    std::string content_range;
    std::size_t offset;
    std::size_t length;
  };
  // Range ends are inclusive, so 1000-1999 is 1000 bytes. An end past the file is cut to 299999,
  // leaving 1000 bytes from 299000. A start equal to the size, 300000, is already out of range and
  // gets 416 with an empty body.
  const Case cases[] = {
      {"", 200, "", 0, kPattern.size()},
      {"bytes=299990-", 206, "bytes 299990-299999/" + total, 299990, 10},
      {"bytes=1000-1999", 206, "bytes 1000-1999/" + total, 1000, 1000},
      {"bytes=299000-400000", 206, "bytes 299000-299999/" + total, 299000, 1000},
      {"bytes=300000-", 416, "bytes */" + total, 0, 0},
      {"bytes=999999-", 416, "bytes */" + total, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.range);
    httplib::Headers headers;
    if (!c.range.empty()) headers.emplace("Range", c.range);
    auto reply = client().Get("/static/pattern.bin", headers);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, c.status);
    EXPECT_EQ(reply->get_header_value("Content-Range"), c.content_range);
    EXPECT_EQ(reply->get_header_value("Content-Length"), std::to_string(c.length));
    // Compared inside EXPECT_TRUE so that a failure does not print two bodies of up to 300000
    // bytes.
    EXPECT_TRUE(reply->body == kPattern.substr(c.offset, c.length));
  }

  // The request log keeps the Range headers, so a resume can be asserted.
  json log = get_json("/__requests");
  // The count is 6 because the plain request is included; the list of ranges holds only the five
  // headers sent, in order of arrival.
  EXPECT_EQ(log["paths"]["/static/pattern.bin"]["count"], std::size(cases));
  EXPECT_EQ(log["paths"]["/static/pattern.bin"]["ranges"],
            json({"bytes=299990-", "bytes=1000-1999", "bytes=299000-400000", "bytes=300000-", "bytes=999999-"}));
}

TEST_F(DevServerTest, FileRoutesNeverLeaveTheirFolder) {
  // The link itself lies inside the served folder but its target does not, so checking the textual
  // path alone would let it through.
  fs::create_symlink(root() / "status.json", root() / "overlay" / "link.json");
  start();
  // Covers encoded dots in either case, encoded slashes, a "." segment before an existing file,
  // the symlink, a folder and a missing name. From overlay/data, two steps up reach the real
  // status.json, so a 404 there is a refusal and not just an absent file.
  for (const char* path : {"/files/%2e%2e/status.json", "/files/data/..%2F..%2Fstatus.json", "/files/./abc.txt",
                           "/files/link.json", "/static/%2E%2E/status.json", "/files/data", "/files/missing"}) {
    auto reply = client().Get(path);
    ASSERT_TRUE(reply) << path;
    EXPECT_EQ(reply->status, 404) << path << ": " << reply->body;
  }
  json manifest = get_json("/api/v1/client/manifest");
  for (const auto& file : manifest["files"]) EXPECT_NE(file["path"], "link.json");
}

// Uses no fixture because no server should come up: run_program waits for the process to end and
// hands back its exit code and output.
TEST(DevServerCommandLine, RefusesAddressesOutsideLoopback) {
  TempDir root;
  for (const char* address : {"0.0.0.0:0", "192.168.1.10:0", "[::]:0", "example.com:0", "128.0.0.1:0"}) {
    auto run = ts::run_program(ts::devserver_binary(), {"--root", root.path().string(), "--listen", address});
    ASSERT_TRUE(run) << run.error();
    EXPECT_EQ(run->code, 2) << address;
    EXPECT_NE(run->err.find("loop-back"), std::string::npos) << run->err;
    EXPECT_EQ(run->out, "") << address;
  }
}

TEST_F(DevServerTest, RegistrationFollowsTheFormRulesAndKeepsAccounts) {
  start();
  struct Case {
    const char* email;
    const char* nickname;
    const char* password;
    int status;
    const char* error;  // nullptr: success
  };
  // The order matters, as accounts persist between rows. The second row equals the first address
  // once trimmed and lower-cased. Each refused row breaks one rule while its other fields are
  // acceptable, so the error code can only come from the field under test.
  const Case cases[] = {
      {"player@example.com", "Player_1", "secret_1", 200, nullptr},
      {"  PLAYER@Example.com ", "Other_1", "secret_1", 409, "email_taken"},
      {"other@example.com", "Player_1", "secret_1", 409, "nickname_taken"},
      {"new@example", "New_1", "secret_1", 400, "invalid_email"},
      {"new.@example.com", "New_1", "secret_1", 400, "invalid_email"},
      {"new@example.com", "ab", "secret_1", 400, "invalid_nickname"},
      {"new@example.com", "Новый", "secret_1", 400, "invalid_nickname"},
      {"new@example.com", "New_1", " secret", 400, "invalid_password"},
      {"new@example.com", "New_1", "12345", 400, "invalid_password"},
      // None of the refusals above registered anything.
      {"new@example.com", "New_1", "secret_1", 200, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.email) + " / " + c.nickname + " / " + c.password);
    auto reply = post_json("/api/v1/register", {{"email", c.email}, {"nickname", c.nickname}, {"password", c.password}});
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, c.status);
    json body = json::parse(reply->body, nullptr, false);
    if (c.error) {
      EXPECT_EQ(body, json({{"error", c.error}, {"message", ""}}));
    } else {
      EXPECT_EQ(body, json({{"ok", true}, {"nickname", c.nickname}}));
    }
  }
}

TEST_F(DevServerTest, CloseAfterFaultCutsTheBodyForItsCount) {
  start();
  // json::array keeps the outer list an array even though it holds a single object.
  auto added = post_json("/__faults", json::array({{{"path", "/static/pattern.bin"},
                                                    {"kind", "close_after"},
                                                    {"bytes", 1000},
                                                    {"count", 1}}}));
  ASSERT_TRUE(added);
  ASSERT_EQ(added->status, 200) << added->body;

  std::string received;
  // The bytes are collected through a receiver because a failed transfer yields no response object
  // to read a body from.
  auto cut = client().Get("/static/pattern.bin", [&](const char* data, std::size_t length) {
    received.append(data, length);
    return true;
  });
  EXPECT_FALSE(cut) << "a cut body must fail the transfer";
  EXPECT_EQ(received, kPattern.substr(0, 1000));

  // The count of 1 is used up by the cut request, so the same path now delivers the whole file.
  auto whole = client().Get("/static/pattern.bin");
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->status, 200);
  EXPECT_TRUE(whole->body == kPattern);
}

// A server that botches resumes: every range request gets a part that
// starts elsewhere, labelled as such; a plain request gets the whole file.
TEST_F(DevServerTest, WrongContentRangeFaultMisplacesRangesOnly) {
  start({"--fault", R"({"path":"/static/pattern.bin","kind":"wrong_content_range","bytes":5})"});
  const std::string total = std::to_string(kPattern.size());
  // The second round shows that the fault, given without a count, persists and that the plain
  // request in between does not clear it.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    auto ranged = client().Get("/static/pattern.bin", {{"Range", "bytes=1000-"}});
    ASSERT_TRUE(ranged);
    EXPECT_EQ(ranged->status, 206);
    // The requested start 1000 is moved by 5 to 1005. Header and body agree with each other, so a
    // client notices the error only by comparing the header with what it asked for.
    EXPECT_EQ(ranged->get_header_value("Content-Range"), "bytes 1005-299999/" + total);
    EXPECT_TRUE(ranged->body == kPattern.substr(1005));

    auto plain = client().Get("/static/pattern.bin");
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->status, 200);
    EXPECT_FALSE(plain->has_header("Content-Range"));
    EXPECT_TRUE(plain->body == kPattern);
  }
}

TEST_F(DevServerTest, StatusFaultFromCommandLineUntilCleared) {
  // The two raw strings are joined by the compiler into one JSON argument.
  start({"--fault", R"({"path":"/api/v1/register","kind":"status","status":503,)"
                    R"("body":{"error":"rate_limited","message":""}})"});
  const json account = {{"email", "a@example.com"}, {"nickname", "Abc"}, {"password", "secret_1"}};
  for (int i = 0; i < 2; ++i) {  // no count: every request
    auto refused = post_json("/api/v1/register", account);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 503);
    EXPECT_EQ(refused->get_header_value("Content-Type"), "application/json");
    EXPECT_EQ(json::parse(refused->body, nullptr, false), json({{"error", "rate_limited"}, {"message", ""}}));
  }

  auto cleared = client().Delete("/__faults");
  ASSERT_TRUE(cleared);
  EXPECT_EQ(cleared->status, 200);
  // A 200 rather than a 409 also shows that the two refused attempts did not register the account.
  auto accepted = post_json("/api/v1/register", account);
  ASSERT_TRUE(accepted);
  EXPECT_EQ(accepted->status, 200) << accepted->body;

  // The misspelt kind is intended: an unknown fault has to be rejected, or a test relying on it
  // would run without any fault.
  auto bad = post_json("/__faults", {{"path", "*"}, {"kind", "stall_afterr"}});
  ASSERT_TRUE(bad);
  EXPECT_EQ(bad->status, 400);
}

// A body without end, for clients that must stop reading on their own:
// chunked, or under an announced length that it keeps to.
TEST_F(DevServerTest, EndlessFaultSendsUntilTheClientStops) {
  start({"--fault", R"({"path":"/api/v1/status","kind":"endless","body":"ab"})", "--fault",
         R"({"path":"/api/v1/news","kind":"endless","bytes":200000,"status":503})"});
  std::string received;
  std::string encoding;
  // The header callback runs before the body arrives. It has to save the encoding, because the
  // cancelled request leaves no response to inspect afterwards.
  auto stopped = client().Get(
      "/api/v1/status",
      [&](const httplib::Response& head) {
        EXPECT_EQ(head.status, 200);
        encoding = head.get_header_value("Transfer-Encoding");
        return true;
      },
      [&](const char* data, std::size_t length) {
        received.append(data, length);
        // Returning false makes httplib abandon the transfer, which is why the result below counts
        // as failed although the server did as told.
        return received.size() < 1'000'000;  // the server would go on
      });
  EXPECT_FALSE(stopped);
  EXPECT_EQ(encoding, "chunked");
  ASSERT_GE(received.size(), 1'000'000u);
  EXPECT_EQ(received.find_first_not_of("ab"), std::string::npos);
  EXPECT_TRUE(received.starts_with("abab"));

  // With a byte count and no body text, the reply is filled with spaces up to the announced length
  // and completes normally. The fault answers even though the root has no news.json.
  auto announced = client().Get("/api/v1/news");
  ASSERT_TRUE(announced) << httplib::to_string(announced.error());
  EXPECT_EQ(announced->status, 503);
  EXPECT_EQ(announced->get_header_value("Content-Length"), "200000");
  EXPECT_TRUE(announced->body == std::string(200000, ' '));
}

TEST_F(DevServerTest, StopsPromptlyWhileAStalledReplyIsHeld) {
  start({"--fault", R"({"path":"/static/pattern.bin","kind":"stall_after","bytes":10})"});
  std::string received;
  // The reader has its own client because the main thread keeps polling through client(). Nothing
  // before the join may leave the test early: destroying a joinable std::thread terminates the
  // program. The 30 second timeout exceeds the 5 second limit below, so a read timeout cannot pass
  // for a prompt stop.
  std::thread reader([&, host = server().host(), port = server().port()] {
    httplib::Client stalled(host, port);
    stalled.set_read_timeout(std::chrono::seconds(30));
    stalled.Get("/static/pattern.bin", [&](const char* data, std::size_t length) {
      received.append(data, length);
      return true;
    });
  });
  // Wait until the stalled request has arrived.
  for (int i = 0; i < 500; ++i) {
    json log = get_json("/__requests");
    if (log["paths"].contains("/static/pattern.bin")) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Being in the log does not mean the ten bytes have reached the reader, so they get a little
  // more time before the server is stopped.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));

  auto began = std::chrono::steady_clock::now();
  EXPECT_EQ(server().stop(std::chrono::seconds(5)), 0);
  // Joining inside the timed span checks that the held connection ends too, and it makes reading
  // received from this thread free of a data race.
  reader.join();
  EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(5));
  EXPECT_EQ(received, kPattern.substr(0, 10));
}

TEST_F(DevServerTest, ServesHttpsWithAThrowAwayCertificate) {
  auto certificates = ts::make_test_certificates(root() / "tls");
  ASSERT_TRUE(certificates) << certificates.error();
  start({"--tls-cert", certificates->server_cert.string(), "--tls-key", certificates->server_key.string()});
  EXPECT_TRUE(server().base_url().starts_with("https://127.0.0.1:")) << server().base_url();

  // The client set up by start() speaks plain HTTP, so this test needs its own. With verification
  // on and the test CA as its authority, the request succeeds only if the server certificate
  // chains to that CA and matches the host.
  httplib::SSLClient tls(server().host(), server().port());
  tls.set_ca_cert_path(certificates->ca_cert.string());
  tls.enable_server_certificate_verification(true);
  auto status = tls.Get("/api/v1/status");
  ASSERT_TRUE(status) << httplib::to_string(status.error());
  EXPECT_EQ(status->status, 200);
  EXPECT_EQ(status->body, R"({"project":"VELMORA", "servers":[]})");

  auto manifest = tls.Get("/api/v1/client/manifest");
  ASSERT_TRUE(manifest);
  json parsed = json::parse(manifest->body, nullptr, false);
  // Links in the manifest have to follow the https base address, or a client would be sent to
  // plain HTTP on a TLS port.
  EXPECT_EQ(parsed["files"][0]["url"], server().base_url() + "files/abc.txt");
}

}  // namespace
