#include "support/control_client.h"

#include <curl/curl.h>

#include <memory>
#include <utility>

namespace velmora::testsupport {

namespace {

struct CurlDeleter {
  void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};
struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

size_t append_body(char* data, size_t size, size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

}  // namespace

ControlClient::ControlClient(std::string base, std::chrono::milliseconds timeout)
    : base_(std::move(base)), timeout_(timeout) {
  if (base_.ends_with("/")) base_.pop_back();
}

std::expected<ControlReply, std::string> ControlClient::get(const std::string& path) const {
  return send("GET", path, nullptr);
}

std::expected<ControlReply, std::string> ControlClient::post(const std::string& path, const std::string& body) const {
  return send("POST", path, &body);
}

std::expected<ControlReply, std::string> ControlClient::remove(const std::string& path) const {
  return send("DELETE", path, nullptr);
}

std::expected<ControlReply, std::string> ControlClient::send(const char* method, const std::string& path,
                                                             const std::string* body) const {
  std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
  if (!curl) return std::unexpected("curl_easy_init failed");
  const std::string url = base_ + path;
  ControlReply reply;
  std::unique_ptr<curl_slist, SlistDeleter> headers;
  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, method);
  curl_easy_setopt(c, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout_.count()));
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, append_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &reply.body);
  if (body != nullptr) {
    headers.reset(curl_slist_append(nullptr, "Content-Type: application/json"));
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, body->data());
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->size()));
  }
  const CURLcode code = curl_easy_perform(c);
  if (code != CURLE_OK) return std::unexpected(std::string(method) + " " + url + ": " + curl_easy_strerror(code));
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  reply.status = static_cast<int>(status);
  return reply;
}

}  // namespace velmora::testsupport
