// A dev server with a prepared API folder for the api tests: status, 120
// news entries, overlay files, and fault switches on paths of their own
// (redirect chains, stalls, trickles, error replies), so that one server
// serves every case of a test program.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "api/client.h"
#include "support/devserver.h"
#include "support/fixtures.h"

namespace velmora::api::test {

// Overlay files served below "files/".
inline std::string file_content(std::size_t size, char seed) {
  std::string s(size, '\0');
  for (std::size_t i = 0; i < size; ++i) s[i] = static_cast<char>(seed + (i * 7919 + i / 251) % 61);
  return s;
}

inline std::string news_json(int count) {
  std::string out = "[";
  for (int i = 0; i < count; ++i) {
    if (i) out += ",";
    out += R"({"id":)" + std::to_string(1000 - i) + R"(,"title":"news )" + std::to_string(i) + R"("})";
  }
  return out + "]";
}

// Limits for requests that must succeed: the product's own, generous enough
// for a sanitizer build on a loaded machine (a TLS handshake alone can take
// most of a second there).
inline ClientOptions patient_options() { return ClientOptions{}; }

// Limits for a request that must wait out its time-out: a server that never
// answers, or stops in the middle of a body. Only a reply head or a body
// step that a loop-back server sends at once has to beat this limit.
inline constexpr std::chrono::milliseconds kShortRequestTimeout{2000};
inline ClientOptions timing_out_options() {
  ClientOptions o;
  o.request_timeout = kShortRequestTimeout;
  return o;
}

// "trickle.bin" arrives in steps of 1000 bytes, 200 ms apart: each step well
// within the short limit, all of them together well beyond it.
inline constexpr std::size_t kTrickleSteps = 16;
static_assert((kTrickleSteps - 1) * 200 >= kShortRequestTimeout.count() * 3 / 2);

// How to start an ApiServer.
struct ServerSetup {
  // Speak https with certificates of a throw-away authority (ca_pem()),
  // the server's valid for this many days (negative: expired).
  bool tls = false;
  int certificate_days = 2;
  // Fault switches beyond the usual ones, taking precedence over them.
  std::vector<std::string> faults;
};

class ApiServer {
 public:
  static std::unique_ptr<ApiServer> start(const ServerSetup& setup = {}) {
    auto s = std::unique_ptr<ApiServer>(new ApiServer());
    const auto& root = s->dir_.path();
    fixtures::write_file(root / "status.json",
                        R"({"project":"VELMORA","gameVersion":"0.8.2","servers":[{"id":"de","players":3}]})");
    fixtures::write_file(root / "news.json", news_json(120));
    for (const char* name : {"r5.bin", "r6.bin", "tofile.bin", "plain.bin"})
      fixtures::write_file(root / "overlay" / name, file_content(3000, 'a'));
    fixtures::write_file(root / "overlay" / "stall.bin", file_content(300'000, 'b'));
    fixtures::write_file(root / "overlay" / "trickle.bin", file_content(kTrickleSteps * 1000, 'c'));

    std::vector<std::string> args = {"--root", root.string()};
    for (const std::string& fault : setup.faults) args.insert(args.end(), {"--fault", fault});
    for (const char* fault : {
             R"({"path":"/files/r5.bin","kind":"redirect","hops":5})",
             R"({"path":"/files/r6.bin","kind":"redirect","hops":6})",
             R"({"path":"/files/tofile.bin","kind":"redirect_to","location":"file:///etc/passwd"})",
             R"({"path":"/files/stall.bin","kind":"stall_after","bytes":1000})",
             R"({"path":"/files/trickle.bin","kind":"trickle","bytes":1000,"interval_ms":200})",
             R"({"path":"/slow/*","kind":"never_answer"})",
             R"({"path":"/down/*","kind":"status","status":503,"body":{"error":"rate_limited"}})",
             R"({"path":"/html/*","kind":"status","status":502,"body":"<html><body>Bad gateway</body></html>"})",
             R"({"path":"/blank/*","kind":"status","status":418,"body":{"error":"teapot","message":" \t "}})",
             R"({"path":"/twice/*","kind":"status","status":200,"body":"{} {}"})",
             R"({"path":"/reg-ok/*","kind":"status","status":200,"body":{"ok":true}})",
             R"({"path":"/reg-nick/*","kind":"status","status":200,"body":{"ok":true,"nickname":"Server_Nick"}})",
             R"({"path":"/reg-empty/*","kind":"status","status":200,"body":{}})",
             // Bodies without end: chunked, or under a length far beyond any limit.
             R"({"path":"/endless/*","kind":"endless","body":"[0,"})",
             R"({"path":"/announced/*","kind":"endless","bytes":1000000000000})",
             R"({"path":"/endless-error/*","kind":"endless","status":500,"body":"{\"error\":"})",
         }) {
      args.push_back("--fault");
      args.push_back(fault);
    }
    if (setup.tls) {
      auto certs = testsupport::make_test_certificates(root / "tls", setup.certificate_days);
      if (!certs) {
        ADD_FAILURE() << "certificates: " << certs.error();
        return nullptr;
      }
      s->ca_pem_ = fixtures::read_file(certs->ca_cert);
      args.insert(args.end(), {"--tls-cert", certs->server_cert.string(), "--tls-key", certs->server_key.string()});
    }
    auto server = testsupport::DevServer::start(testsupport::devserver_binary(), args);
    if (!server) {
      ADD_FAILURE() << "dev server: " << server.error();
      return nullptr;
    }
    s->server_ = std::make_unique<testsupport::DevServer>(std::move(*server));
    return s;
  }

  // "http://127.0.0.1:PORT/" (or https).
  const std::string& base() const { return server_->base_url(); }
  const std::string& ca_pem() const { return ca_pem_; }
  const fixtures::TempDir& root() const { return dir_; }
  void stop() { server_->stop(); }

 private:
  ApiServer() = default;
  fixtures::TempDir dir_;
  std::string ca_pem_;
  std::unique_ptr<testsupport::DevServer> server_;
};

// A test suite whose tests share one dev server, started once.
class SharedServerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { server_ = ApiServer::start().release(); }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  void SetUp() override { ASSERT_NE(server_, nullptr) << "the dev server did not start"; }

  static inline ApiServer* server_ = nullptr;
};

}  // namespace velmora::api::test
