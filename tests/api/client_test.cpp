// The HTTP client against real servers on loop-back addresses: the dev
// server for redirects, stalls, trickles, TLS and dead servers, and a small
// in-test server that records the exact request bytes.
#include "api/client.h"

#include <curl/curl.h>
#ifdef _WIN32
#include <winsock2.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <ostream>
#include <system_error>
#include <thread>

#include "api/address.h"
#include "api/ca_bundle.h"
#include "api/requests.h"
#include "api/server_fixture.h"
#include "support/control_client.h"
#include "support/process.h"

namespace velmora::api {
namespace {

using test::ApiServer;
using test::SharedServerTest;
using test::file_content;
using test::kShortRequestTimeout;
using test::kTrickleSteps;
using test::patient_options;
using test::timing_out_options;

const std::string kTimeoutText = "Нет связи с сервером: сервер не отвечает (истекло время ожидания)";
const std::string kConnectText = "Нет связи с сервером: не удалось подключиться к серверу";

TEST(ClientOptions, ProductDefaults) {
  const ClientOptions o;
  EXPECT_EQ(o.connect_timeout, std::chrono::seconds(10));
  EXPECT_EQ(o.request_timeout, std::chrono::seconds(30));
  EXPECT_EQ(o.max_redirects, 5);
  EXPECT_TRUE(o.extra_ca_pem.empty());
  EXPECT_EQ(o.max_reply_size, 128u << 20);
  EXPECT_EQ(o.max_unsized_download, 256u << 20);
  auto client = ApiClient::create("https://launcher.example.com");
  ASSERT_TRUE(client);
  EXPECT_EQ(client->options().request_timeout, std::chrono::seconds(30));
}

TEST(BuiltinCaBundle, HoldsThePublicRoots) {
  std::string_view pem = builtin_ca_bundle();
  EXPECT_TRUE(pem.starts_with("-----BEGIN CERTIFICATE-----"));
  EXPECT_TRUE(pem.ends_with("-----END CERTIFICATE-----\n"));
  std::size_t count = 0;
  for (auto pos = pem.find("BEGIN CERTIFICATE"); pos != std::string_view::npos;
       pos = pem.find("BEGIN CERTIFICATE", pos + 1))
    ++count;
  EXPECT_GT(count, 100u);
}

TEST(FromTransport, ClassifiesInRuleOrder) {
  struct Case {
    TransportError error;
    std::string text;
    LauncherError::Kind kind;
  };
  const Case cases[] = {
      {{CURLE_OPERATION_TIMEDOUT, "Connection timed out after 10001 milliseconds", std::nullopt}, kTimeoutText,
       LauncherError::Kind::Network},
      {{CURLE_OPERATION_TIMEDOUT, "t", std::uint16_t{500}}, kTimeoutText, LauncherError::Kind::Network},
      // A connection that the system gave up on is a time-out, not a refusal.
      {{CURLE_COULDNT_CONNECT, "Failed to connect: Connection timed out", std::nullopt,
        static_cast<int>(std::errc::timed_out)},
       kTimeoutText, LauncherError::Kind::Network},
      {{CURLE_RECV_ERROR, "Recv failure: Connection timed out", std::nullopt, static_cast<int>(std::errc::timed_out)},
       kTimeoutText, LauncherError::Kind::Network},
      {{CURLE_RECV_ERROR, "Recv failure: Connection reset by peer", std::nullopt,
        static_cast<int>(std::errc::connection_reset)},
       "Нет связи с сервером: Recv failure: Connection reset by peer", LauncherError::Kind::Network},
      {{CURLE_COULDNT_RESOLVE_HOST, "Could not resolve host", std::nullopt}, kConnectText,
       LauncherError::Kind::Network},
      {{CURLE_COULDNT_CONNECT, "Connection refused", std::nullopt}, kConnectText, LauncherError::Kind::Network},
      {{CURLE_SSL_CONNECT_ERROR, "handshake", std::nullopt}, kConnectText, LauncherError::Kind::Network},
      {{CURLE_PEER_FAILED_VERIFICATION, "self-signed", std::uint16_t{502}}, kConnectText,
       LauncherError::Kind::Network},
      {{CURLE_HTTP_RETURNED_ERROR, "The requested URL returned error: 502", std::uint16_t{502}},
       "Сервер вернул ошибку HTTP 502", LauncherError::Kind::Http},
      {{CURLE_BAD_CONTENT_ENCODING, "Unrecognized content encoding", std::nullopt},
       "Некорректный ответ сервера: Unrecognized content encoding", LauncherError::Kind::BadResponse},
      {{CURLE_TOO_MANY_REDIRECTS, "Maximum (5) redirects followed", std::nullopt},
       "Нет связи с сервером: Maximum (5) redirects followed", LauncherError::Kind::Network},
      {{CURLE_PARTIAL_FILE, "transfer closed with 10 bytes remaining to read", std::nullopt},
       "Нет связи с сервером: transfer closed with 10 bytes remaining to read", LauncherError::Kind::Network},
  };
  for (const auto& c : cases) {
    LauncherError e = from_transport(c.error);
    EXPECT_EQ(e.text(), c.text) << c.error.description;
    EXPECT_EQ(e.kind(), c.kind) << c.error.description;
  }
}

TEST(FromTransport, CancelledAndRefusedRepliesComeFirst) {
  EXPECT_EQ(from_transport({CURLE_ABORTED_BY_CALLBACK, "the request was cancelled", std::nullopt}).kind(),
            LauncherError::Kind::Cancelled);
  // What the client refused is no network trouble: not retried, not offline.
  const TransportError refused{CURLE_FILESIZE_EXCEEDED, "ответ длиннее 10 байт", std::nullopt, 0, true};
  EXPECT_EQ(from_transport(refused).kind(), LauncherError::Kind::BadResponse);
  EXPECT_EQ(from_transport(refused).text(), "Некорректный ответ сервера: ответ длиннее 10 байт");
}

// The user reads the class of the failure; the log also gets the library's
// own words, which tell a bad certificate from a dead server.
TEST(FromTransport, ConnectionFailuresKeepTheLibrarysReasonForTheLog) {
  const std::pair<TransportError, std::string> cases[] = {
      {{CURLE_PEER_FAILED_VERIFICATION, "SSL certificate problem: certificate has expired", std::nullopt},
       kConnectText + " (SSL certificate problem: certificate has expired)"},
      {{CURLE_SSL_CONNECT_ERROR, "OpenSSL/3.0.19: error:0A00042E:SSL routines::tlsv1 alert protocol version",
        std::nullopt},
       kConnectText + " (OpenSSL/3.0.19: error:0A00042E:SSL routines::tlsv1 alert protocol version)"},
      {{CURLE_COULDNT_CONNECT, "Failed to connect to 127.0.0.1 port 9: Connection refused", std::nullopt},
       kConnectText + " (Failed to connect to 127.0.0.1 port 9: Connection refused)"},
      {{CURLE_OPERATION_TIMEDOUT, "Operation timed out after 30000 milliseconds waiting for the reply",
        std::nullopt},
       kTimeoutText + " (Operation timed out after 30000 milliseconds waiting for the reply)"},
      // A description the text shows already is not repeated.
      {{CURLE_PARTIAL_FILE, "transfer closed", std::nullopt}, "Нет связи с сервером: transfer closed"},
  };
  for (const auto& [error, logged] : cases) {
    EXPECT_EQ(from_transport(error).log_text(), logged);
    EXPECT_EQ(from_transport(error).text(), logged.substr(0, from_transport(error).text().size()));
  }
}

class ClientTest : public SharedServerTest {
 protected:
  void SetUp() override {
    SharedServerTest::SetUp();
    if (HasFatalFailure()) return;
    auto c = ApiClient::create(server_->base(), patient_options());
    ASSERT_TRUE(c) << c.error().text();
    client_.emplace(std::move(*c));
    auto t = ApiClient::create(server_->base(), timing_out_options());
    ASSERT_TRUE(t) << t.error().text();
    timing_out_.emplace(std::move(*t));
  }

  Transport<Response> get(std::string_view path) { return get_with(*client_, path); }
  static Transport<Response> get_with(const ApiClient& client, std::string_view path) {
    auto u = client.url(path);
    EXPECT_TRUE(u) << u.error().text();
    return client.get(*u).send();
  }

  std::optional<ApiClient> client_;      // for requests that must succeed
  std::optional<ApiClient> timing_out_;  // for requests that must time out
};

// Reads the body in 128 KiB chunks as the downloader does.
Transport<std::string> read_chunks(Response& r) {
  std::string out;
  std::vector<std::byte> chunk(131072);
  for (;;) {
    auto n = r.read(chunk);
    if (!n) return std::unexpected(n.error());
    if (*n == 0) return out;
    out.append(reinterpret_cast<const char*>(chunk.data()), *n);
  }
}

TEST_F(ClientTest, FollowsFiveRedirectsButNotSix) {
  auto five = get("files/r5.bin");
  ASSERT_TRUE(five) << five.error().description;
  EXPECT_EQ(five->status(), 200);
  EXPECT_NE(five->effective_url().find("__hop=0"), std::string::npos) << five->effective_url();
  auto body = five->read_all();
  ASSERT_TRUE(body) << body.error().description;
  EXPECT_EQ(*body, file_content(3000, 'a'));

  auto six = get("files/r6.bin");
  ASSERT_FALSE(six);
  EXPECT_EQ(six.error().code, CURLE_TOO_MANY_REDIRECTS);
  EXPECT_EQ(from_transport(six.error()).text(), "Нет связи с сервером: " + six.error().description);
}

TEST_F(ClientTest, RedirectToAFileAddressFails) {
  auto r = get("files/tofile.bin");
  ASSERT_FALSE(r) << "status " << r->status();
  // A libcurl built without the file protocol (the Windows one) does not
  // know the scheme at all and calls the address malformed.
  EXPECT_TRUE(r.error().code == CURLE_UNSUPPORTED_PROTOCOL || r.error().code == CURLE_URL_MALFORMAT)
      << r.error().code << ": " << r.error().description;
  LauncherError e = from_transport(r.error());
  EXPECT_EQ(e.kind(), LauncherError::Kind::Network);
  EXPECT_EQ(e.text(), "Нет связи с сервером: " + r.error().description);
}

TEST_F(ClientTest, ReadsHeadersAndRanges) {
  auto u = client_->url("files/plain.bin");
  ASSERT_TRUE(u);
  auto r = client_->get(*u).header("Range", "bytes=1000-").send();
  ASSERT_TRUE(r) << r.error().description;
  EXPECT_EQ(r->status(), 206);
  EXPECT_EQ(r->header("content-range"), "bytes 1000-2999/3000");
  EXPECT_EQ(r->header("CONTENT-LENGTH"), "2000");
  EXPECT_FALSE(r->header("X-Not-There"));
  auto body = read_chunks(*r);
  ASSERT_TRUE(body) << body.error().description;
  EXPECT_EQ(*body, file_content(3000, 'a').substr(1000));
}

TEST_F(ClientTest, StalledBodyFailsWithTimeOut) {
  auto r = get_with(*timing_out_, "files/stall.bin");
  ASSERT_TRUE(r) << r.error().description;
  std::vector<std::byte> chunk(131072);
  std::size_t got = 0;
  Transport<std::size_t> n;
  while ((n = r->read(chunk)) && *n > 0) got += *n;
  ASSERT_FALSE(n) << "body ended after " << got << " bytes";
  EXPECT_EQ(got, 1000u);
  EXPECT_EQ(n.error().code, CURLE_OPERATION_TIMEDOUT);
  EXPECT_EQ(from_transport(n.error()).text(), kTimeoutText);
}

// A large reply over a slow link is no dead server: the limit is for
// silence, read in chunks or whole.
TEST_F(ClientTest, ABodyMayTakeAnyTimeButNeverBeSilentForTheLimit) {
  // Steps 200 ms apart: longer than the short limit in total, far shorter per step.
  auto start = std::chrono::steady_clock::now();
  auto r = get_with(*timing_out_, "files/trickle.bin");
  ASSERT_TRUE(r) << r.error().description;
  auto body = read_chunks(*r);
  ASSERT_TRUE(body) << body.error().description;
  EXPECT_EQ(*body, file_content(kTrickleSteps * 1000, 'c'));
  EXPECT_GT(std::chrono::steady_clock::now() - start, kShortRequestTimeout);

  start = std::chrono::steady_clock::now();
  auto whole = get_with(*timing_out_, "files/trickle.bin");
  ASSERT_TRUE(whole) << whole.error().description;
  auto all = whole->read_all();
  ASSERT_TRUE(all) << all.error().description;
  EXPECT_EQ(*all, file_content(kTrickleSteps * 1000, 'c'));
  EXPECT_GT(std::chrono::steady_clock::now() - start, kShortRequestTimeout);

  auto stalled = get_with(*timing_out_, "files/stall.bin");
  ASSERT_TRUE(stalled) << stalled.error().description;
  auto rest = stalled->read_all();
  ASSERT_FALSE(rest);
  EXPECT_EQ(rest.error().code, CURLE_OPERATION_TIMEDOUT);
  EXPECT_EQ(from_transport(rest.error()).text(), kTimeoutText);
}

// Whatever a request waits for, a cancel ends the wait: the head of a
// server that never answers, the body of one that stopped sending. The
// limits are the product's, far longer than the test runs.
TEST_F(ClientTest, CancelEndsEveryWait) {
  testsupport::ControlClient control(server_->base());
  enum class Wait { Head, Chunk, Whole };
  const std::pair<std::string, Wait> cases[] = {
      {"slow/status", Wait::Head}, {"files/stall.bin", Wait::Chunk}, {"files/stall.bin", Wait::Whole}};
  for (const auto& [path, wait] : cases) {
    SCOPED_TRACE(path);
    ASSERT_TRUE(control.remove("/__requests"));
    std::atomic<bool> cancel{false};
    const ApiClient cancellable = client_->with_cancel([&cancel] { return cancel.load(); });
    // Cancels once the server has the request: from then on it sends nothing.
    std::jthread canceller([&, path = path] {
      fixtures::eventually(
          [&] {
            auto log = control.get("/__requests");
            return log && log->body.find("\"/" + path + "\"") != std::string::npos;
          },
          std::chrono::seconds(20));
      cancel = true;
    });
    Transport<std::string> outcome = std::unexpected(TransportError{});
    if (auto r = get_with(cancellable, path); !r) {
      outcome = std::unexpected(r.error());
    } else {
      outcome = wait == Wait::Whole ? r->read_all() : read_chunks(*r);
    }
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().code, CURLE_ABORTED_BY_CALLBACK) << outcome.error().description;
    EXPECT_EQ(from_transport(outcome.error()).kind(), LauncherError::Kind::Cancelled);
  }

  // Cancelled before it starts, a request does not even go out.
  ASSERT_TRUE(control.remove("/__requests"));
  auto early = get_with(client_->with_cancel([] { return true; }), "files/plain.bin");
  ASSERT_FALSE(early);
  EXPECT_EQ(early.error().code, CURLE_ABORTED_BY_CALLBACK);
  auto log = control.get("/__requests");
  ASSERT_TRUE(log);
  EXPECT_EQ(log->body.find("plain.bin"), std::string::npos) << log->body;
  // The client it came from is not cancelled.
  EXPECT_TRUE(get("files/plain.bin"));
}

// A link the HTTP library cannot take (a 9 MB link in a manifest) is the
// server's fault, not a lost connection.
TEST_F(ClientTest, ALinkTooLongToRequestIsABadResponse) {
  const std::string path = "files/" + std::string(9'000'000, 'a');
  const std::string text = "Некорректный ответ сервера: слишком длинная ссылка (" +
                           std::to_string(server_->base().size() + path.size()) + " байт)";
  auto link = client_->url(path);
  ASSERT_FALSE(link);
  EXPECT_EQ(link.error().kind(), LauncherError::Kind::BadResponse);
  EXPECT_EQ(link.error().text(), text);

  // The request refuses it too, should such an address reach it.
  auto target = url::parse(server_->base() + path);
  ASSERT_TRUE(target);
  auto sent = client_->get(*target).send();
  ASSERT_FALSE(sent);
  EXPECT_EQ(from_transport(sent.error()).text(), text);

  // The longest address that can be requested still is.
  const std::string longest = std::string(kMaxLinkLength - server_->base().size() - 6, 'b');
  EXPECT_TRUE(client_->url("files/" + longest));
}

TEST_F(ClientTest, ServerThatNeverAnswersTimesOut) {
  auto start = std::chrono::steady_clock::now();
  auto status = fetch_status(server_->base() + "slow/", timing_out_options());
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().text(), kTimeoutText);
  EXPECT_GE(std::chrono::steady_clock::now() - start, kShortRequestTimeout);
}

TEST_F(ClientTest, OneClientServesSeveralThreads) {
  std::vector<std::thread> threads;
  std::atomic<int> good{0};
  for (int i = 0; i < 6; ++i) {
    threads.emplace_back([&] {
      for (int k = 0; k < 5; ++k) {
        auto u = client_->url("files/plain.bin");
        auto r = client_->get(*u).send();
        if (!r || r->status() != 200) continue;
        auto body = r->read_all();
        if (body && *body == file_content(3000, 'a')) ++good;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(good.load(), 30);
}

TEST(ClientConnect, ClosedPortCannotConnect) {
  auto server = ApiServer::start();
  ASSERT_TRUE(server);
  const std::string base = server->base();
  server->stop();
  auto status = fetch_status(base, patient_options());
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().text(), kConnectText);
}

// What libcurl said of a status request, for a failure message: the
// launcher's own text names only the class of the failure.
std::string transport_description(const std::string& base, const ClientOptions& options) {
  auto client = ApiClient::create(base, options);
  if (!client) return client.error().text();
  auto target = client->url("api/v1/status");
  if (!target) return target.error().text();
  auto reply = client->get(*target).send();
  return reply ? "the request succeeded" : reply.error().description;
}

// The base of a TLS server by name: the Schannel back-end of Debian 12's
// libcurl (the Windows one) matches only names, never an address, against
// the certificate's names, so on Windows an https server given by its
// address is refused.
std::string by_name(std::string base) {
  base.replace(base.find("127.0.0.1"), 9, "localhost");
  return base;
}

TEST(ClientTls, TrustsOnlyTheBuiltInAndGivenAuthorities) {
  auto server = ApiServer::start({.tls = true});
  ASSERT_TRUE(server);
  ASSERT_TRUE(server->base().starts_with("https://")) << server->base();

  auto untrusted = fetch_status(server->base(), patient_options());
  ASSERT_FALSE(untrusted);
  EXPECT_EQ(untrusted.error().text(), kConnectText);

  // By name, as the launcher's servers are reached.
  ClientOptions trusting = patient_options();
  trusting.extra_ca_pem = server->ca_pem();
  const std::string named = by_name(server->base());
  auto status = fetch_status(named, trusting);
  ASSERT_TRUE(status) << status.error().text() << " (" << transport_description(named, trusting) << ")";
  EXPECT_EQ(status->project, "VELMORA");
#ifndef _WIN32
  auto by_address = fetch_status(server->base(), trusting);
  ASSERT_TRUE(by_address) << by_address.error().text() << " ("
                          << transport_description(server->base(), trusting) << ")";
#endif

  // The host name is checked too: the certificate does not name 127.0.0.2.
  std::string other = server->base();
  other.replace(other.find("127.0.0.1"), 9, "127.0.0.2");
  auto wrong_host = fetch_status(other, trusting);
  ASSERT_FALSE(wrong_host);
  EXPECT_EQ(wrong_host.error().text(), kConnectText);
}

// After a hop from https to http a network attacker would choose what the
// reply says (for the status: the launcher's next executable and its
// digest). Every kind of request refuses the hop before anything goes out in
// plain text; from http to https is fine.
TEST(ClientTls, NoRedirectLeavesHttps) {
  auto plain = ApiServer::start();
  ASSERT_TRUE(plain);
  const std::string plain_host = plain->base().substr(std::string("http://").size());  // "127.0.0.1:PORT/"
  const std::string downgrade = "http://alice:s3cret@" + plain_host + "files/plain.bin";
  auto tls = ApiServer::start(
      {.tls = true,
       .faults = {R"({"path":"/api/*","kind":"redirect_to","location":")" + downgrade + R"("})",
                  R"({"path":"/files/down.bin","kind":"redirect_to","status":307,"location":")" + downgrade +
                      R"("})"}});
  ASSERT_TRUE(tls);
  ClientOptions trusting = patient_options();
  trusting.extra_ca_pem = tls->ca_pem();
  const std::string base = by_name(tls->base());
  const std::string refused =
      "Некорректный ответ сервера: перенаправление с https на http отклонено: http://" + plain_host +
      "files/plain.bin";

  auto status = fetch_status(base, trusting);
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().kind(), LauncherError::Kind::BadResponse);
  EXPECT_EQ(status.error().text(), refused);
  auto news = fetch_news(base, trusting);
  ASSERT_FALSE(news);
  EXPECT_EQ(news.error().text(), refused);
  auto client = ApiClient::create(base, trusting);
  ASSERT_TRUE(client);
  auto manifest = fetch_manifest(*client);
  ASSERT_FALSE(manifest);
  EXPECT_EQ(manifest.error().text(), refused);
  auto registered = register_account(base, "a@example.com", "Nick", "password1", trusting);
  ASSERT_FALSE(registered);
  EXPECT_EQ(registered.error(), refused);
  // Downloads and the self-update send plain GET requests.
  auto download = client->get(*client->url("files/down.bin")).send();
  ASSERT_FALSE(download);
  EXPECT_EQ(from_transport(download.error()).text(), refused);

  testsupport::ControlClient control(plain->base());
  auto log = control.get("/__requests");
  ASSERT_TRUE(log);
  EXPECT_EQ(log->body.find("plain.bin"), std::string::npos) << "nothing went out in plain text: " << log->body;

  // Up from http to https is followed.
  auto upgrade = control.post("/__faults", R"({"path":"/files/up.bin","kind":"redirect_to","location":")" + base +
                                               R"(files/plain.bin"})");
  ASSERT_TRUE(upgrade && upgrade->status == 200);
  auto plain_client = ApiClient::create(plain->base(), trusting);
  ASSERT_TRUE(plain_client);
  auto up = plain_client->get(*plain_client->url("files/up.bin")).send();
  ASSERT_TRUE(up) << up.error().description;
  EXPECT_EQ(up->status(), 200);
  EXPECT_TRUE(up->effective_url().starts_with("https://localhost:")) << up->effective_url();
  auto body = up->read_all();
  ASSERT_TRUE(body) << body.error().description;
  EXPECT_EQ(*body, file_content(3000, 'a'));
}

// The window says only that the connection failed; the log says why, so
// that support can tell a wrong clock from an unknown authority or a dead
// server.
TEST(ClientTls, TheLogLearnsWhyAConnectionFailed) {
  auto expired = ApiServer::start({.tls = true, .certificate_days = -1});
  auto valid = ApiServer::start({.tls = true});
  auto dead = ApiServer::start();
  ASSERT_TRUE(expired && valid && dead);
  dead->stop();
  ClientOptions trusts_expired = patient_options();
  trusts_expired.extra_ca_pem = expired->ca_pem();
  struct Case {
    std::string base;
    ClientOptions options;
    std::string linux_reason;  // what OpenSSL says; Schannel words it its own way
  };
  const Case cases[] = {
      {by_name(expired->base()), trusts_expired, "SSL certificate problem: certificate has expired"},
      {by_name(valid->base()), patient_options(), "SSL certificate problem: unable to get local issuer certificate"},
      {dead->base(), patient_options(), "Failed to connect to 127.0.0.1 port "},
  };
  std::vector<std::string> reasons;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.base);
    auto status = fetch_status(c.base, c.options);
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().text(), kConnectText);
    const std::string logged = status.error().log_text();
    ASSERT_TRUE(logged.starts_with(kConnectText + " (")) << logged;
#ifndef _WIN32
    EXPECT_NE(logged.find(c.linux_reason), std::string::npos) << logged;
#endif
    reasons.push_back(logged);
  }
  EXPECT_NE(reasons[0], reasons[1]);
  EXPECT_NE(reasons[1], reasons[2]);
  EXPECT_NE(reasons[0], reasons[2]);
}

// The few socket calls that differ between Winsock and POSIX.
#ifdef _WIN32
using Socket = SOCKET;
using socklen_t = int;
constexpr Socket kNoSocket = INVALID_SOCKET;
constexpr int kNoSignal = 0;  // Winsock raises no signal on a closed peer
Socket open_socket() {
  static const bool started = [] {
    WSADATA data;
    return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  return started ? ::socket(AF_INET, SOCK_STREAM, 0) : kNoSocket;
}
void close_socket(Socket& s) {
  if (s != kNoSocket) ::closesocket(s);
  s = kNoSocket;
}
// Wakes a thread waiting in accept on `s`: only closing it does here.
void stop_listening(Socket& s) { close_socket(s); }
#else
using Socket = int;
constexpr Socket kNoSocket = -1;
constexpr int kNoSignal = MSG_NOSIGNAL;
Socket open_socket() { return ::socket(AF_INET, SOCK_STREAM, 0); }
void close_socket(Socket& s) {
  if (s != kNoSocket) ::close(s);
  s = kNoSocket;
}
// Wakes a thread waiting in accept on `s`; it is closed after that thread.
void stop_listening(Socket& s) { ::shutdown(s, SHUT_RDWR); }
#endif

// Accepts one connection on 127.0.0.1, records the request (head and a body
// of Content-Length bytes) and answers with `reply`.
class RecordingServer {
 public:
  explicit RecordingServer(std::string reply) : reply_(std::move(reply)) {
    fd_ = open_socket();
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), len) != 0 || ::listen(fd_, 1) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      ADD_FAILURE() << "cannot listen";
      return;
    }
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~RecordingServer() {
    stop_listening(fd_);
    if (thread_.joinable()) thread_.join();
    close_socket(fd_);
  }
  int port() const { return port_; }
  // Waits for the server thread and returns what it received.
  std::string request() {
    if (thread_.joinable()) thread_.join();
    return request_;
  }

 private:
  void serve() {
    Socket conn = ::accept(fd_, nullptr, nullptr);
    if (conn == kNoSocket) return;
    char buf[4096];
    std::size_t want = std::string::npos;
    while (want == std::string::npos || request_.size() < want) {
      const auto n = ::recv(conn, buf, sizeof buf, 0);
      if (n <= 0) break;
      request_.append(buf, static_cast<std::size_t>(n));
      auto end = request_.find("\r\n\r\n");
      if (end != std::string::npos && want == std::string::npos) {
        std::size_t body = 0;
        auto cl = request_.find("Content-Length: ");
        if (cl != std::string::npos && cl < end) body = std::stoul(request_.substr(cl + 16));
        want = end + 4 + body;
      }
    }
    std::string out = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                      std::to_string(reply_.size()) + "\r\nConnection: close\r\n\r\n" + reply_;
    ::send(conn, out.data(), static_cast<int>(out.size()), kNoSignal);
    close_socket(conn);
  }

  Socket fd_ = kNoSocket;
  int port_ = 0;
  std::string reply_;
  std::string request_;
  std::thread thread_;
};

// A recorded request: its first line, its header lines sorted, its body.
struct Recorded {
  std::string line;
  std::vector<std::string> headers;
  std::string body;
  friend bool operator==(const Recorded&, const Recorded&) = default;
  friend std::ostream& operator<<(std::ostream& os, const Recorded& r) {
    os << r.line << "\n";
    for (const auto& h : r.headers) os << h << "\n";
    return os << "\n" << r.body.substr(0, 200);
  }
};

std::vector<std::string> sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

Recorded split_request(const std::string& text) {
  Recorded r;
  auto end = text.find("\r\n\r\n");
  if (end == std::string::npos) return r;
  std::size_t pos = 0;
  bool first = true;
  while (pos < end) {
    auto eol = text.find("\r\n", pos);
    std::string line = text.substr(pos, eol - pos);
    if (first) r.line = line;
    else r.headers.push_back(line);
    first = false;
    pos = eol + 2;
  }
  r.headers = sorted(r.headers);
  r.body = text.substr(end + 4);
  return r;
}

TEST(ClientRequest, SendsOnlyTheFixedHeadersAndBasicAuth) {
  RecordingServer server(R"({"ok":true})");
  const std::string base = "http://us%20er:p%40ss@127.0.0.1:" + std::to_string(server.port()) + "/launcher";
  // A body of 1 MiB or more would make curl ask for "100-continue" on its own.
  const std::string password(1 << 20, 'p');
  auto nick = register_account(base, "a@example.com", "Ник \"1\"", password, patient_options());
  ASSERT_TRUE(nick) << nick.error();
  EXPECT_EQ(*nick, "Ник \"1\"");
  const std::string body = R"({"email":"a@example.com","nickname":"Ник \"1\"","password":")" + password + R"("})";
  const std::string host = "Host: 127.0.0.1:" + std::to_string(server.port());
  EXPECT_EQ(split_request(server.request()),
            (Recorded{"POST /launcher/api/v1/register HTTP/1.1",
                      sorted({host, "Authorization: Basic dXMgZXI6cEBzcw==",  // "us er:p@ss"
                              "User-Agent: VelmoraLauncher/1.0.0", "Accept: */*", "Content-Type: application/json",
                              "Content-Length: " + std::to_string(body.size())}),
                      body}));
}

TEST(ClientRequest, GetCarriesNoBodyHeaders) {
  RecordingServer server("[]");
  auto news = fetch_news("http://127.0.0.1:" + std::to_string(server.port()), patient_options());
  ASSERT_TRUE(news) << news.error().text();
  EXPECT_TRUE(news->empty());
  const std::string host = "Host: 127.0.0.1:" + std::to_string(server.port());
  EXPECT_EQ(split_request(server.request()),
            (Recorded{"GET /api/v1/news HTTP/1.1",
                      sorted({host, "User-Agent: VelmoraLauncher/1.0.0", "Accept: */*"}), ""}));
}

}  // namespace
}  // namespace velmora::api
