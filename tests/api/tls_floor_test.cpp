// The client's floor of TLS 1.2 against a server that speaks TLS 1.1 only
// (openssl s_server). Debian's OpenSSL settings refuse TLS 1.1 on their own,
// so the test loosens them, and shows with a plain libcurl request that the
// server is reachable then: only the launcher's own floor stands between it
// and the old protocol. OpenSSL reads its settings once, when it starts, and
// the dev server's library starts it before main(): the checks run in a
// child copy of this program that has the loose settings from its first
// instruction. Linux only: on Windows the TLS library is the system's.
#include <curl/curl.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "api/client.h"
#include "api/requests.h"
#include "support/devserver.h"
#include "support/fixtures.h"
#include "support/process.h"

namespace velmora::api {
namespace {

using namespace std::chrono_literals;

// OpenSSL settings that allow TLS 1.0 and 1.1 and their old ciphers.
constexpr const char* kLooseSettings =
    "openssl_conf = default_conf\n"
    "[default_conf]\n"
    "ssl_conf = ssl_sect\n"
    "[ssl_sect]\n"
    "system_default = system_default_sect\n"
    "[system_default_sect]\n"
    "MinProtocol = TLSv1\n"
    "CipherString = DEFAULT@SECLEVEL=0\n";

// The status of a GET with libcurl's defaults and `ca` trusted, or the
// library's description of the failure.
std::string plain_libcurl_get(const std::string& address, const std::string& ca) {
  CURL* h = curl_easy_init();
  if (!h) return "no handle";
  curl_easy_setopt(h, CURLOPT_URL, address.c_str());
  curl_easy_setopt(h, CURLOPT_CAINFO, ca.c_str());
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_TIMEOUT, 30L);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, +[](char*, std::size_t size, std::size_t count, void*) {
    return size * count;
  });
  const CURLcode rc = curl_easy_perform(h);
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  curl_easy_cleanup(h);
  return rc == CURLE_OK ? "HTTP " + std::to_string(status) : curl_easy_strerror(rc);
}

// Set in the child copy that runs the checks.
constexpr const char* kChildMark = "VELMORA_TLS_FLOOR_CHILD";

TEST(TlsFloor, AServerThatSpeaksOnlyTls11IsRefused) {
  fixtures::TempDir dir;
  if (!std::getenv(kChildMark)) {
    const auto settings = dir / "loose.cnf";
    fixtures::write_file(settings, kLooseSettings);
    const auto child = fixtures::run(
        {std::filesystem::read_symlink("/proc/self/exe").string(),
         "--gtest_filter=TlsFloor.AServerThatSpeaksOnlyTls11IsRefused"},
        {.env = {{"OPENSSL_CONF", settings.string()}, {kChildMark, "1"}}}, 120s);
    EXPECT_EQ(child.code, 0) << child.out << child.err;
    EXPECT_NE(child.out.find("[  PASSED  ] 1 test"), std::string::npos) << child.out;
    return;
  }

  auto certs = testsupport::make_test_certificates(dir / "tls");
  ASSERT_TRUE(certs) << certs.error();
  fixtures::Process server({"openssl", "s_server", "-accept", "127.0.0.1:0", "-tls1_1", "-cipher",
                            "DEFAULT@SECLEVEL=0", "-cert", certs->server_cert.string(), "-key",
                            certs->server_key.string(), "-www"},
                           {.capture_stdout = true, .capture_stderr = true});
  std::optional<std::string> port;
  while (!port) {
    auto line = server.read_line(20s);
    ASSERT_TRUE(line) << "openssl s_server did not start: " << server.drain_stderr();
    constexpr std::string_view kReady = "ACCEPT 127.0.0.1:";
    if (line->starts_with(kReady)) port = line->substr(kReady.size());
  }
  const std::string base = "https://localhost:" + *port + "/";
  ASSERT_EQ(plain_libcurl_get(base, certs->ca_cert.string()), "HTTP 200")
      << "without a floor of its own a client reaches this server";

  ClientOptions trusting;
  trusting.extra_ca_pem = fixtures::read_file(certs->ca_cert);
  auto status = fetch_status(base, trusting);
  ASSERT_FALSE(status) << "a TLS 1.1 server answered";
  EXPECT_EQ(status.error().text(), "Нет связи с сервером: не удалось подключиться к серверу");
  EXPECT_NE(status.error().log_text().find("protocol version"), std::string::npos) << status.error().log_text();
}

}  // namespace
}  // namespace velmora::api
