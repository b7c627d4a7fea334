// ApiClient: a blocking HTTP(S) client bound to one server's API base
// address, with the launcher's fixed settings.
//
// Every request carries "User-Agent: VelmoraLauncher/1.0.0" and "Accept: */*"
// and no other header of ours unless the caller adds one; no cookies, no
// compressed transfer, no proxy setting of our own (the usual proxy
// environment variables are honoured by the HTTP library). At most 5
// redirects are followed, only to http and https. TLS peers are verified,
// certificate and host name, against the certificate authorities built into
// the program; the system's certificate store is never consulted. A user
// name and password written into an address are taken out of it and sent as
// HTTP Basic authentication.
//
// Time-outs: connecting 10 s; sending the request and receiving the reply
// head 30 s (connecting included); then 30 s again for each read of the
// body, so a stalled transfer fails and a long one does not.
//
// Threads: an ApiClient (and its copies, which share one connection pool)
// may be used from several threads at once; a Request or Response belongs
// to the thread that uses it. Responses keep what they need alive, so they
// may outlive the client they came from.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "url/url.h"
#include "error/launcher_error.h"

namespace velmora::api {

inline constexpr std::string_view kUserAgent = "VelmoraLauncher/1.0.0";

// Settings that only code can change: the product always uses the defaults;
// tests shorten the time-outs and trust a test certificate authority.
struct ClientOptions {
  std::chrono::milliseconds connect_timeout{10'000};
  // Limit for sending a request and receiving the reply head, and again for
  // each read of the body.
  std::chrono::milliseconds request_timeout{30'000};
  long max_redirects = 5;
  // PEM certificates trusted in addition to the built-in ones.
  std::string extra_ca_pem;
};

// A failed send or body read as the HTTP library reported it.
struct TransportError {
  int code = 0;              // the library's result code (a CURLcode)
  std::string description;   // the library's description of the failure
  std::optional<std::uint16_t> status;  // when the failure carries an HTTP status
  int os_error = 0;          // the socket error behind a connect, send or receive failure
};

template <class T>
using Transport = std::expected<T, TransportError>;

// Classifies a failed exchange, first matching rule wins: a time-out (the
// client's own, or a socket that timed out) gives
// Network "сервер не отвечает (истекло время ожидания)"; a failure to
// connect (name resolution, TCP, TLS handshake or certificate) Network "не
// удалось подключиться к серверу"; an HTTP status Http; a reply that cannot
// be decoded BadResponse with the description; anything else (too many
// redirects, a redirect to another scheme, a dropped connection) Network
// with the description.
LauncherError from_transport(const TransportError& error);

namespace detail {
struct ClientState;  // settings, trusted certificates and the connection pool
struct Transfer;     // one transfer in flight
}  // namespace detail

// A received reply: status and head are known, the body is read on demand.
// Move-only. Dropping it aborts an unfinished transfer.
class Response {
 public:
  Response(Response&&) noexcept;
  Response& operator=(Response&&) noexcept;
  Response(const Response&) = delete;
  Response& operator=(const Response&) = delete;
  ~Response();

  std::uint16_t status() const;
  // The value of a header of the final reply (name matched ignoring ASCII
  // case; the first one when repeated), surrounding blanks removed.
  std::optional<std::string> header(std::string_view name) const;
  // The address that answered, after redirects.
  std::string effective_url() const;

  // Reads up to buffer.size() bytes of the body, waiting at most the request
  // time-out for the first of them; 0 is the end of the body. Memory use does
  // not depend on the body's size.
  Transport<std::size_t> read(std::span<std::byte> buffer);
  // Reads the rest of the body into memory; the whole read must finish
  // within the request time-out.
  Transport<std::string> read_all();

 private:
  friend class Request;
  explicit Response(std::unique_ptr<detail::Transfer> transfer);
  std::unique_ptr<detail::Transfer> transfer_;
};

// A request being prepared; send() starts it and waits for the reply head.
class Request {
 public:
  Request(Request&&) noexcept;
  Request& operator=(Request&&) noexcept;
  ~Request();

  // Adds a header line "name: value".
  Request& header(std::string_view name, std::string_view value);
  // Sets the body (POST).
  Request& body(std::string bytes);
  // Sends the request; the reply with any status, or a transport failure.
  Transport<Response> send();

 private:
  friend class ApiClient;
  Request(std::shared_ptr<detail::ClientState> shared, url::Url target, bool post);
  std::shared_ptr<detail::ClientState> shared_;
  url::Url target_;
  bool post_ = false;
  std::vector<std::string> headers_;
  std::string body_;
};

class ApiClient {
 public:
  // The client for a server's API base text (normalised first). Errors are
  // Other: the normalisation message, "Некорректный адрес сервера: {error}"
  // or "Не удалось создать HTTP-клиент: {error}".
  static Result<ApiClient> create(std::string_view api_base, const ClientOptions& options = {});

  // The canonical base address; its text ends in "/".
  const url::Url& base() const { return base_; }
  const ClientOptions& options() const;

  // Resolves a path such as "api/v1/status", or a link a server sent, against
  // the base (see resolve_link in api/address.h).
  Result<url::Url> url(std::string_view link) const;

  // Starts a request for an absolute http or https address.
  Request get(const url::Url& target) const;
  Request post(const url::Url& target) const;

 private:
  ApiClient(url::Url base, std::shared_ptr<detail::ClientState> shared);
  url::Url base_;
  std::shared_ptr<detail::ClientState> shared_;
};

}  // namespace velmora::api
