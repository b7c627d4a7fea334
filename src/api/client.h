// ApiClient: a blocking HTTP(S) client bound to one server's API base
// address, with the launcher's fixed settings.
//
// Every request carries "User-Agent: VelmoraLauncher/1.0.0" and "Accept: */*"
// and no other header of ours unless the caller adds one; no cookies, no
// compressed transfer, no proxy setting of our own (the usual proxy
// environment variables are honoured by the HTTP library). At most 5
// redirects are followed, only to http and https, and never from https to
// http: a request that an https server sends to an http address fails (a
// network attacker could otherwise choose what the reply says). TLS is 1.2
// or newer; peers are verified, certificate and host name, against the
// certificate authorities built into the program; the system's certificate
// store is never consulted. A user name and password written into an
// address are taken out of it and sent as HTTP Basic authentication.
//
// Time-outs: connecting 10 s; sending the request and receiving the reply
// head 30 s (connecting included); after that the body may be silent for at
// most 30 s at a time, so a stalled transfer fails and a long one, however
// slow, does not.
//
// Bounds: a body read whole into memory (read_all) may have at most
// ClientOptions::max_reply_size bytes; the reader stops at that point and
// the request fails, so a server cannot make the launcher hold more.
//
// Cancellation: the requests of a client made by with_cancel() look at its
// question at least every kCancelCheckInterval while they wait, whatever
// they wait for (connecting, sending, the head, the body), and then fail
// with a transport error that from_transport turns into Cancelled.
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
#include <functional>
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

// How often a waiting request asks whether it was cancelled.
inline constexpr std::chrono::milliseconds kCancelCheckInterval{100};

// Whether the work a request belongs to was cancelled; asked on the thread
// that sends and reads.
using CancelCheck = std::function<bool()>;

// Settings that only code can change: the product always uses the defaults;
// tests shorten the time-outs and trust a test certificate authority.
struct ClientOptions {
  std::chrono::milliseconds connect_timeout{10'000};
  // Limit for sending a request and receiving the reply head, and then for
  // each silence of the body (no byte at all for this long).
  std::chrono::milliseconds request_timeout{30'000};
  long max_redirects = 5;
  // PEM certificates trusted in addition to the built-in ones.
  std::string extra_ca_pem;
  // The largest body read whole into memory: the status, the news, the
  // overlay and client manifests (100 000 files make 20 to 50 MB), a
  // registration reply, an error reply.
  std::uint64_t max_reply_size = 128ull << 20;
  // The largest download of a file whose size nobody announced in advance:
  // the launcher's own executable (tens of MB).
  std::uint64_t max_unsized_download = 256ull << 20;
};

// A failed send or body read as the HTTP library reported it.
struct TransportError {
  int code = 0;              // the library's result code (a CURLcode)
  std::string description;   // the library's description of the failure
  std::optional<std::uint16_t> status;  // when the failure carries an HTTP status
  int os_error = 0;          // the socket error behind a connect, send or receive failure
  // The client refused what the server sent, or an address it cannot
  // request at all; the description is the Russian text for the user.
  bool bad_response = false;
};

template <class T>
using Transport = std::expected<T, TransportError>;

// Classifies a failed exchange, first matching rule wins: a cancelled
// request gives Cancelled; what the client refused (bad_response: a reply
// over the size limit, a redirect from https to http, an address too long
// to request) BadResponse with the description; a time-out (the client's
// own, or a socket that timed out) Network "сервер не отвечает (истекло
// время ожидания)"; a failure to connect (name resolution, TCP, TLS
// handshake or certificate) Network "не удалось подключиться к серверу";
// an HTTP status Http; a reply that cannot be decoded BadResponse with the
// description; anything else (too many redirects, a redirect to another
// scheme, a dropped connection) Network with the description. The two
// Network texts that leave the description out keep it as the error's
// reason for the log.
LauncherError from_transport(const TransportError& error);

class RateLimiter;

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
  // Reads the rest of the body into memory. It may take as long as the
  // server keeps sending, but fails after a silence of the request time-out.
  // A body of more than max_reply_size bytes (announced, or counted as it
  // arrives) fails with a bad_response error as soon as it is known; no more
  // than that is ever held.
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
  Request(std::shared_ptr<detail::ClientState> shared, url::Url target, bool post, CancelCheck cancelled,
          std::shared_ptr<RateLimiter> limiter);
  std::shared_ptr<detail::ClientState> shared_;
  url::Url target_;
  bool post_ = false;
  CancelCheck cancelled_;
  std::shared_ptr<RateLimiter> limiter_;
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

  // A client sharing this one's settings and connections whose requests
  // stop once `cancelled` answers true (see Cancellation above); it replaces
  // any question this client had. `cancelled` must stay callable as long as
  // the requests run.
  ApiClient with_cancel(CancelCheck cancelled) const;

  // A client sharing this one's settings and connections whose streamed
  // body reads (Response::read) take together at most `bytes_per_second`:
  // one limit for it and every copy made from it, on any number of threads
  // (rate_limit.h). A reader that got ahead waits, still answering to the
  // cancel question. 0 removes the limit. Bodies read whole (read_all: the
  // API's replies) are not limited.
  ApiClient with_speed_limit(std::uint64_t bytes_per_second) const;

 private:
  ApiClient(url::Url base, std::shared_ptr<detail::ClientState> shared);
  url::Url base_;
  std::shared_ptr<detail::ClientState> shared_;
  CancelCheck cancelled_;
  std::shared_ptr<RateLimiter> limiter_;
};

}  // namespace velmora::api
