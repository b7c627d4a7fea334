#include "api/client.h"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>

#include "api/address.h"
#include "api/ca_bundle.h"
#include "api/rate_limit.h"

// Each transfer runs on a multi handle of its own, driven by the thread that
// sends or reads. That gives precise control over the waits: curl's own
// CURLOPT_TIMEOUT would limit a whole download, while the launcher limits the
// head and then each silence of the body; and the waiting thread asks the
// cancel question between two short polls. Multi and easy handles are pooled in
// pairs, so a finished transfer leaves its connection in the multi handle's
// cache for the next request; DNS answers and TLS sessions are shared by all
// handles of one client through a locked share handle.

namespace velmora::api {

namespace {

using Clock = std::chrono::steady_clock;

// Idle handle pairs kept per client; more than the download threads.
constexpr std::size_t kMaxIdleSlots = 16;
// The longest wait in one poll when nobody may cancel.
constexpr std::chrono::milliseconds kMaxPoll{1000};

struct EasyDeleter {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct MultiDeleter {
  void operator()(CURLM* h) const { curl_multi_cleanup(h); }
};
struct ShareDeleter {
  void operator()(CURLSH* h) const { curl_share_cleanup(h); }
};
struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

using EasyPtr = std::unique_ptr<CURL, EasyDeleter>;
using MultiPtr = std::unique_ptr<CURLM, MultiDeleter>;
using SharePtr = std::unique_ptr<CURLSH, ShareDeleter>;
using SlistPtr = std::unique_ptr<curl_slist, SlistDeleter>;

// An easy handle together with the multi handle that runs it (and keeps its
// connections between requests).
struct Slot {
  MultiPtr multi;
  EasyPtr easy;
};

bool init_curl_once() {
  static std::once_flag once;
  static CURLcode result = CURLE_OK;
  std::call_once(once, [] { result = curl_global_init(CURL_GLOBAL_DEFAULT); });
  return result == CURLE_OK;
}

bool iequals(std::string_view a, std::string_view b) { return equals_ascii_case_insensitive(a, b); }

std::string_view trim_blanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

std::string percent_decode(std::string_view s) {
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && hex(s[i + 1]) >= 0 && hex(s[i + 2]) >= 0) {
      out += static_cast<char>(hex(s[i + 1]) * 16 + hex(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

TransportError timed_out(std::chrono::milliseconds limit, std::string_view waiting_for) {
  return TransportError{CURLE_OPERATION_TIMEDOUT,
                        "Operation timed out after " + std::to_string(limit.count()) + " milliseconds " +
                            std::string(waiting_for),
                        std::nullopt};
}

TransportError cancelled_error() {
  return TransportError{CURLE_ABORTED_BY_CALLBACK, "the request was cancelled", std::nullopt};
}

// What the client refuses to take from a server, or cannot ask at all.
TransportError refused(CURLcode code, std::string description) {
  return TransportError{static_cast<int>(code), std::move(description), std::nullopt, 0, /*bad_response=*/true};
}

TransportError reply_too_large(std::uint64_t limit) {
  return refused(CURLE_FILESIZE_EXCEEDED, "ответ длиннее " + std::to_string(limit) + " байт");
}

// `location`, the target of a redirect that the reply to `current` names,
// when that hop goes from https to http: the address without credentials.
std::optional<std::string> downgrade(std::string_view current, std::string_view location) {
  auto from = url::parse(current);
  if (!from || from->scheme() != "https") return std::nullopt;
  auto to = url::parse(trim_blanks(location), &*from);
  if (!to || to->scheme() != "http") return std::nullopt;
  return to->without_credentials().href();
}

}  // namespace

// ---- Client state -------------------------------------------------------------

namespace detail {

struct ClientState {
  ClientOptions options;
  std::string ca_bundle;  // built-in authorities plus the extra ones
  SharePtr share;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> share_locks;
  std::mutex pool_lock;
  std::vector<Slot> idle;

  ~ClientState() {
    // Handles that used the share must go before it.
    idle.clear();
    share.reset();
  }

  std::optional<Slot> take_slot() {
    {
      std::lock_guard lock(pool_lock);
      if (!idle.empty()) {
        Slot slot = std::move(idle.back());
        idle.pop_back();
        return slot;
      }
    }
    Slot slot{MultiPtr(curl_multi_init()), EasyPtr(curl_easy_init())};
    if (!slot.multi || !slot.easy) return std::nullopt;
    return slot;
  }

  void give_back(Slot slot) {
    std::lock_guard lock(pool_lock);
    if (idle.size() < kMaxIdleSlots) idle.push_back(std::move(slot));
  }
};

}  // namespace detail

namespace {

void lock_share(CURL*, curl_lock_data data, curl_lock_access, void* user) {
  static_cast<detail::ClientState*>(user)->share_locks[data].lock();
}

void unlock_share(CURL*, curl_lock_data data, void* user) {
  static_cast<detail::ClientState*>(user)->share_locks[data].unlock();
}

}  // namespace

// ---- Transfer -----------------------------------------------------------------

namespace detail {

struct Transfer {
  std::shared_ptr<detail::ClientState> state;
  Slot slot;
  SlistPtr headers;
  bool attached = false;
  char error_text[CURL_ERROR_SIZE] = {};
  CancelCheck cancelled;  // may be empty
  std::shared_ptr<RateLimiter> limiter;  // may be empty

  // Head of the reply being received; replaced by each further reply
  // (informational ones, redirects that are followed).
  std::vector<std::pair<std::string, std::string>> head;
  long head_status = 0;
  std::optional<std::string> location;
  bool head_done = false;
  // The http address of a redirect from https that was refused.
  std::optional<std::string> refused_redirect;

  // Body bytes received but not yet handed out.
  std::string pending;
  std::size_t pending_pos = 0;
  std::uint64_t body_bytes = 0;             // all body bytes received
  std::optional<std::uint64_t> body_limit;  // set by read_all
  bool too_large = false;                   // the body went past body_limit
  Clock::time_point last_data{};            // when body bytes last came

  bool done = false;
  std::optional<TransportError> failure;  // set once the transfer failed

  ~Transfer() {
    if (attached) curl_multi_remove_handle(slot.multi.get(), slot.easy.get());
    if (!slot.easy) return;
    // Forget the pointers into this object (error buffer, callbacks' data)
    // before the handle can be used or cleaned up elsewhere.
    curl_easy_reset(slot.easy.get());
    state->give_back(std::move(slot));
  }

  CURL* easy() const { return slot.easy.get(); }

  TransportError error_from(CURLcode code) const {
    if (too_large) return too_large_error();
    if (refused_redirect)
      return refused(code, "перенаправление с https на http отклонено: " + *refused_redirect);
    std::string text = error_text[0] != '\0' ? std::string(error_text) : std::string(curl_easy_strerror(code));
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    long os_error = 0;
    if (code == CURLE_COULDNT_CONNECT || code == CURLE_RECV_ERROR || code == CURLE_SEND_ERROR)
      curl_easy_getinfo(easy(), CURLINFO_OS_ERRNO, &os_error);
    return TransportError{static_cast<int>(code), std::move(text), std::nullopt, static_cast<int>(os_error)};
  }

  static std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const std::size_t n = size * count;
    std::string_view line(data, n);
    if (t->head_done) return n;  // trailers
    if (line.starts_with("HTTP/")) {
      t->head.clear();
      t->location.reset();
      t->head_status = 0;
      std::size_t sp = line.find(' ');
      if (sp != std::string_view::npos) {
        std::string_view code = line.substr(sp + 1, 3);
        long status = 0;
        for (char c : code) status = c >= '0' && c <= '9' ? status * 10 + (c - '0') : -1000;
        t->head_status = std::max(status, 0L);
      }
      return n;
    }
    std::string_view content = trim_blanks(line);
    if (content.empty()) {
      // End of one reply's head. Informational replies and redirects that
      // curl follows are passed over; the next head replaces them.
      bool followed = t->head_status >= 300 && t->head_status < 400 && t->location;
      if (followed) {
        char* current = nullptr;
        curl_easy_getinfo(t->easy(), CURLINFO_EFFECTIVE_URL, &current);
        t->refused_redirect = downgrade(current ? current : "", *t->location);
        if (t->refused_redirect) return 0;  // ends the transfer before curl follows
      }
      if (t->head_status >= 200 && !followed) t->head_done = true;
      return n;
    }
    std::size_t colon = content.find(':');
    if (colon == std::string_view::npos) return n;
    std::string_view name = trim_blanks(content.substr(0, colon));
    std::string_view value = trim_blanks(content.substr(colon + 1));
    if (iequals(name, "location") && !t->location) t->location = std::string(value);
    t->head.emplace_back(std::string(name), std::string(value));
    return n;
  }

  static std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    t->head_done = true;  // body bytes come only after the final head
    const std::size_t n = size * count;
    t->last_data = Clock::now();
    t->body_bytes += n;
    if (t->body_limit && t->body_bytes > *t->body_limit) {
      t->too_large = true;
      return 0;  // ends the transfer: nothing beyond the limit is kept
    }
    t->pending.append(data, n);
    return n;
  }

  TransportError too_large_error() const { return reply_too_large(body_limit.value_or(0)); }

  // From now on the body may have at most `limit` bytes in all. One that is
  // known to be longer already (announced, or received) fails at once;
  // otherwise room for the announced length is set aside, so that a large
  // body is not copied over and over as it grows (room never filled costs
  // no memory, and the limit bounds it whatever the server announced).
  void limit_body(std::uint64_t limit) {
    body_limit = limit;
    curl_off_t length = -1;
    if (curl_easy_getinfo(easy(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) != CURLE_OK) length = -1;
    if (body_bytes > limit || (length > 0 && static_cast<std::uint64_t>(length) > limit)) {
      too_large = true;
      fail(too_large_error());
      return;
    }
    if (length > 0 && !done) pending.reserve(pending.size() + static_cast<std::size_t>(length));
  }

  void fail(TransportError error) {
    done = true;
    failure = std::move(error);
  }

  // Lets curl work on the transfer and notes its end.
  void perform() {
    int running = 0;
    CURLMcode mc = curl_multi_perform(slot.multi.get(), &running);
    if (mc != CURLM_OK) {
      fail(TransportError{CURLE_FAILED_INIT, curl_multi_strerror(mc), std::nullopt});
      return;
    }
    int queued = 0;
    while (CURLMsg* msg = curl_multi_info_read(slot.multi.get(), &queued)) {
      if (msg->msg != CURLMSG_DONE) continue;
      done = true;
      if (msg->data.result != CURLE_OK) failure = error_from(msg->data.result);
    }
  }

  // Drives the transfer until `ready` holds or it ends. It fails for good
  // once the time `deadline()` gives has passed (a time-out; the deadline
  // may move while data comes), or when the cancel question says so.
  template <class Deadline, class Ready>
  void run_until(Deadline deadline, std::chrono::milliseconds limit, std::string_view waiting_for, Ready ready) {
    const std::chrono::milliseconds max_poll = cancelled ? kCancelCheckInterval : kMaxPoll;
    for (;;) {
      perform();
      if (ready() || done) return;
      if (cancelled && cancelled()) {
        fail(cancelled_error());
        return;
      }
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline() - Clock::now());
      if (left.count() <= 0) {
        fail(timed_out(limit, waiting_for));
        return;
      }
      const auto wait = std::min(left, max_poll);
      CURLMcode mc = curl_multi_poll(slot.multi.get(), nullptr, 0, static_cast<int>(wait.count()), nullptr);
      if (mc != CURLM_OK) {
        fail(TransportError{CURLE_FAILED_INIT, curl_multi_strerror(mc), std::nullopt});
        return;
      }
    }
  }

  std::size_t buffered() const { return pending.size() - pending_pos; }

  // Holds a reader back once the task's downloads went past their speed
  // limit; a cancellation ends the wait early (the next read reports it).
  void pace(std::size_t bytes) {
    if (!limiter) return;
    const auto until = Clock::now() + limiter->take(bytes, Clock::now());
    for (;;) {
      if (cancelled && cancelled()) return;
      const auto now = Clock::now();
      if (now >= until) return;
      std::this_thread::sleep_for(std::min<Clock::duration>(until - now, kCancelCheckInterval));
    }
  }
};

}  // namespace detail

// ---- Response -----------------------------------------------------------------

Response::Response(std::unique_ptr<detail::Transfer> transfer) : transfer_(std::move(transfer)) {}
Response::Response(Response&&) noexcept = default;
Response& Response::operator=(Response&&) noexcept = default;
Response::~Response() = default;

std::uint16_t Response::status() const {
  long code = 0;
  curl_easy_getinfo(transfer_->easy(), CURLINFO_RESPONSE_CODE, &code);
  return static_cast<std::uint16_t>(std::clamp(code, 0L, 65535L));
}

std::optional<std::string> Response::header(std::string_view name) const {
  for (const auto& [key, value] : transfer_->head)
    if (iequals(key, name)) return value;
  return std::nullopt;
}

std::string Response::effective_url() const {
  char* url = nullptr;
  curl_easy_getinfo(transfer_->easy(), CURLINFO_EFFECTIVE_URL, &url);
  return url ? std::string(url) : std::string();
}

Transport<std::size_t> Response::read(std::span<std::byte> buffer) {
  detail::Transfer& t = *transfer_;
  if (buffer.empty()) return 0;
  if (t.buffered() == 0) {
    // Only an empty buffer is refilled, so what one step of curl delivers
    // bounds the memory held here.
    t.pending.clear();
    t.pending_pos = 0;
    if (!t.done) {
      const auto limit = t.state->options.request_timeout;
      const auto until = Clock::now() + limit;
      t.run_until([until] { return until; }, limit, "without receiving data", [&] { return t.buffered() > 0; });
    }
  }
  if (t.buffered() > 0) {
    std::size_t n = std::min(buffer.size(), t.buffered());
    std::memcpy(buffer.data(), t.pending.data() + t.pending_pos, n);
    t.pending_pos += n;
    t.pace(n);
    return n;
  }
  if (t.failure) return std::unexpected(*t.failure);
  return 0;
}

Transport<std::string> Response::read_all() {
  detail::Transfer& t = *transfer_;
  // The rest of the body lands in the one buffer, up to the limit.
  if (!t.failure) t.limit_body(t.state->options.max_reply_size);
  if (!t.done) {
    // A body that keeps coming may take as long as it needs; only a
    // silence of the request time-out ends it.
    const auto limit = t.state->options.request_timeout;
    t.last_data = Clock::now();
    t.run_until([&t, limit] { return t.last_data + limit; }, limit, "without receiving data",
                [] { return false; });
  }
  if (t.failure) return std::unexpected(*t.failure);
  std::string body = t.pending_pos == 0 ? std::move(t.pending) : t.pending.substr(t.pending_pos);
  t.pending.clear();
  t.pending_pos = 0;
  return body;
}

// ---- Request ------------------------------------------------------------------

Request::Request(std::shared_ptr<detail::ClientState> shared, url::Url target, bool post, CancelCheck cancelled,
                 std::shared_ptr<RateLimiter> limiter)
    : shared_(std::move(shared)),
      target_(std::move(target)),
      post_(post),
      cancelled_(std::move(cancelled)),
      limiter_(std::move(limiter)) {}
Request::Request(Request&&) noexcept = default;
Request& Request::operator=(Request&&) noexcept = default;
Request::~Request() = default;

Request& Request::header(std::string_view name, std::string_view value) {
  headers_.push_back(std::string(name) + ": " + std::string(value));
  return *this;
}

Request& Request::body(std::string bytes) {
  body_ = std::move(bytes);
  return *this;
}

namespace {

// Sets the fixed options and this request's own on a freshly reset handle.
CURLcode configure(CURL* h, detail::Transfer& t, const detail::ClientState& state, const url::Url& target,
                   bool post, const std::vector<std::string>& extra_headers, const std::string& body);

}  // namespace

Transport<Response> Request::send() {
  if (cancelled_ && cancelled_()) return std::unexpected(cancelled_error());
  // The HTTP library takes no longer address; the link came from a server.
  if (const std::size_t length = target_.href().size(); length > kMaxLinkLength)
    return std::unexpected(refused(CURLE_URL_MALFORMAT, too_long_link(length)));
  auto slot = shared_->take_slot();
  if (!slot) return std::unexpected(TransportError{CURLE_OUT_OF_MEMORY, "cannot create a transfer", std::nullopt});
  auto t = std::make_unique<detail::Transfer>();
  t->state = shared_;
  t->slot = std::move(*slot);
  t->cancelled = cancelled_;
  t->limiter = limiter_;

  if (CURLcode rc = configure(t->easy(), *t, *shared_, target_, post_, headers_, body_); rc != CURLE_OK)
    return std::unexpected(t->error_from(rc));
  if (CURLMcode mc = curl_multi_add_handle(t->slot.multi.get(), t->easy()); mc != CURLM_OK)
    return std::unexpected(TransportError{CURLE_FAILED_INIT, curl_multi_strerror(mc), std::nullopt});
  t->attached = true;

  const auto limit = shared_->options.request_timeout;
  const auto until = Clock::now() + limit;
  t->run_until([until] { return until; }, limit, "waiting for the reply", [&] { return t->head_done; });
  if (!t->head_done && t->failure) return std::unexpected(*t->failure);
  return Response(std::move(t));
}

namespace {

CURLcode configure(CURL* h, detail::Transfer& t, const detail::ClientState& state, const url::Url& target,
                   bool post, const std::vector<std::string>& extra_headers, const std::string& body) {
  curl_easy_reset(h);
  const ClientOptions& o = state.options;
  CURLcode rc = CURLE_OK;
  auto set = [&](CURLoption opt, auto value) {
    if (rc == CURLE_OK) rc = curl_easy_setopt(h, opt, value);
  };
  // Clears a file option of the TLS backend. A backend without the option
  // (Schannel has no CA folder) answers CURLE_NOT_BUILT_IN: there is nothing
  // to clear then, so that is no error.
  auto clear = [&](CURLoption opt) {
    if (rc != CURLE_OK) return;
    rc = curl_easy_setopt(h, opt, static_cast<const char*>(nullptr));
    if (rc == CURLE_NOT_BUILT_IN) rc = CURLE_OK;
  };

  set(CURLOPT_ERRORBUFFER, t.error_text);
  set(CURLOPT_NOSIGNAL, 1L);
  set(CURLOPT_SHARE, state.share.get());

  // The address without credentials; those go as Basic authentication.
  const std::string address = target.without_credentials().href();
  set(CURLOPT_URL, address.c_str());
  if (!target.username().empty() || !target.password().empty()) {
    const std::string user = percent_decode(target.username());
    const std::string password = percent_decode(target.password());
    set(CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BASIC));
    set(CURLOPT_USERNAME, user.c_str());
    set(CURLOPT_PASSWORD, password.c_str());
  }

  set(CURLOPT_PROTOCOLS_STR, "http,https");
  // Each hop from https to http is refused by on_header with a clear error;
  // this keeps a request that starts on https there should one slip by.
  set(CURLOPT_REDIR_PROTOCOLS_STR, target.scheme() == "https" ? "https" : "http,https");
  set(CURLOPT_FOLLOWLOCATION, 1L);
  set(CURLOPT_MAXREDIRS, o.max_redirects);
  set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(o.connect_timeout.count()));
  set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);

  set(CURLOPT_SSL_VERIFYPEER, 1L);
  set(CURLOPT_SSL_VERIFYHOST, 2L);
  // Whatever the TLS library or the system would still accept.
  set(CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
  clear(CURLOPT_CAINFO);
  clear(CURLOPT_CAPATH);
  curl_blob blob{const_cast<char*>(state.ca_bundle.data()), state.ca_bundle.size(), CURL_BLOB_NOCOPY};
  set(CURLOPT_CAINFO_BLOB, &blob);

  set(CURLOPT_USERAGENT, std::string(kUserAgent).c_str());
  curl_slist* list = nullptr;
  bool has_content_type = false;
  auto add = [&](const std::string& line) {
    curl_slist* next = curl_slist_append(list, line.c_str());
    if (!next) {
      rc = CURLE_OUT_OF_MEMORY;
      return;
    }
    list = next;
  };
  add("Accept: */*");
  add("Expect:");  // no "100-continue" round trip before a body
  for (const auto& line : extra_headers) {
    if (iequals(std::string_view(line).substr(0, line.find(':')), "content-type")) has_content_type = true;
    add(line);
  }
  if (post && !has_content_type) add("Content-Type:");  // curl would claim a form
  t.headers.reset(list);
  set(CURLOPT_HTTPHEADER, list);

  if (post) {
    set(CURLOPT_POST, 1L);
    set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    set(CURLOPT_COPYPOSTFIELDS, body.c_str());
  }

  set(CURLOPT_HEADERFUNCTION, &detail::Transfer::on_header);
  set(CURLOPT_HEADERDATA, static_cast<void*>(&t));
  set(CURLOPT_WRITEFUNCTION, &detail::Transfer::on_body);
  set(CURLOPT_WRITEDATA, static_cast<void*>(&t));
  return rc;
}

}  // namespace

// ---- ApiClient ----------------------------------------------------------------

ApiClient::ApiClient(url::Url base, std::shared_ptr<detail::ClientState> shared)
    : base_(std::move(base)), shared_(std::move(shared)) {}

Result<ApiClient> ApiClient::create(std::string_view api_base, const ClientOptions& options) {
  auto canonical = normalize_api_base(api_base);
  if (!canonical) return std::unexpected(LauncherError::other(canonical.error()));
  auto base = url::parse(*canonical);
  if (!base) return std::unexpected(LauncherError::other("Некорректный адрес сервера: " + base.error()));

  auto fail = [](std::string_view why) {
    return std::unexpected(LauncherError::other("Не удалось создать HTTP-клиент: " + std::string(why)));
  };
  if (!init_curl_once()) return fail("libcurl initialisation failed");
  auto state = std::make_shared<detail::ClientState>();
  state->options = options;
  state->ca_bundle = std::string(builtin_ca_bundle());
  if (!options.extra_ca_pem.empty()) {
    state->ca_bundle += '\n';
    state->ca_bundle += options.extra_ca_pem;
  }
  state->share.reset(curl_share_init());
  if (!state->share) return fail("cannot create a share handle");
  CURLSH* sh = state->share.get();
  CURLSHcode sc = CURLSHE_OK;
  auto share_set = [&](CURLSHoption opt, auto value) {
    if (sc == CURLSHE_OK) sc = curl_share_setopt(sh, opt, value);
  };
  share_set(CURLSHOPT_LOCKFUNC, &lock_share);
  share_set(CURLSHOPT_UNLOCKFUNC, &unlock_share);
  share_set(CURLSHOPT_USERDATA, static_cast<void*>(state.get()));
  share_set(CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
  share_set(CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  if (sc != CURLSHE_OK) return fail(curl_share_strerror(sc));
  return ApiClient(std::move(*base), std::move(state));
}

const ClientOptions& ApiClient::options() const { return shared_->options; }

Result<url::Url> ApiClient::url(std::string_view link) const { return resolve_link(base_, link); }

Request ApiClient::get(const url::Url& target) const {
  return Request(shared_, target, false, cancelled_, limiter_);
}

Request ApiClient::post(const url::Url& target) const {
  return Request(shared_, target, true, cancelled_, limiter_);
}

ApiClient ApiClient::with_cancel(CancelCheck cancelled) const {
  ApiClient copy = *this;
  copy.cancelled_ = std::move(cancelled);
  return copy;
}

ApiClient ApiClient::with_speed_limit(std::uint64_t bytes_per_second) const {
  ApiClient copy = *this;
  copy.limiter_ = bytes_per_second > 0 ? std::make_shared<RateLimiter>(bytes_per_second) : nullptr;
  return copy;
}

// ---- Classification -------------------------------------------------------------

namespace {

// ETIMEDOUT, or WSAETIMEDOUT where sockets report Windows' own codes.
bool is_os_timeout(int os_error) {
  constexpr int kWsaTimedOut = 10060;
  return os_error != 0 && (os_error == static_cast<int>(std::errc::timed_out) || os_error == kWsaTimedOut);
}

}  // namespace

LauncherError from_transport(const TransportError& error) {
  if (error.code == CURLE_ABORTED_BY_CALLBACK) return LauncherError::cancelled();
  if (error.bad_response) return LauncherError::bad_response(error.description);
  constexpr const char* kTimedOut = "сервер не отвечает (истекло время ожидания)";
  if (is_os_timeout(error.os_error)) return LauncherError::network(kTimedOut, error.description);
  switch (error.code) {
    case CURLE_OPERATION_TIMEDOUT:
      return LauncherError::network(kTimedOut, error.description);
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_USE_SSL_FAILED:
      // The user learns only that it failed; the log keeps the library's
      // reason ("SSL certificate problem: certificate has expired", ...).
      return LauncherError::network("не удалось подключиться к серверу", error.description);
    default:
      break;
  }
  if (error.status) return LauncherError::http(*error.status);
  if (error.code == CURLE_BAD_CONTENT_ENCODING) return LauncherError::bad_response(error.description);
  return LauncherError::network(error.description);
}

}  // namespace velmora::api
