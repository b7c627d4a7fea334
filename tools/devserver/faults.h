// Fault switches: ways to misbehave on purpose, so that tests can watch the
// launcher cope with broken servers.
//
// A fault is a JSON object; POST /__faults takes one object or a list of them,
// --fault on the command line the same text:
//
//   {"path": "/files/a.bin",   exact request path (decoded), "*" for every
//                              path, or a prefix ending in "*" ("/files/*")
//    "kind": "close_after",    see FaultKind
//    "bytes": 100,             stall_after, close_after: body bytes sent first;
//                              trickle: bytes per step (default 1024);
//                              wrong_content_range: shift of the start (default 1);
//                              endless: the Content-Length it announces
//                              (default none: chunked)
//    "status": 503,            status: the status (default 500);
//                              redirect, redirect_to: 3xx status (default 302);
//                              endless: the status (default 200)
//    "body": "...",            status: reply body, a string or any JSON value;
//                              endless: the text it repeats (default " ")
//    "content_type": "...",    status: overrides the guessed type (JSON when
//                              the body starts with { or [, else HTML)
//    "hops": 3,                redirect: length of the chain (default 1)
//    "location": "file:///x",  redirect_to: Location header, sent verbatim
//    "interval_ms": 100,       trickle: pause between steps (default 100)
//    "count": 1}               how many requests it applies to (default: all)
//
// Only "path" and "kind" are required; unknown keys are refused so that a
// misspelt switch does not silently do nothing. Paths below "/__" (the
// control endpoints) are never faulted. The first listed fault that covers a
// request applies; "count" is used up by the requests it applies to.
//
// A redirect chain runs through absolute links "<path>?__hop=K&__status=S",
// K counting down to 0; the "?__hop=0" request is the real resource (other
// faults still apply to it, redirect faults do not). A chain longer than the
// client's redirect limit therefore looks like a loop.
#pragma once

#include <cstdint>
#include <expected>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::devserver {

enum class FaultKind {
  StallAfter,         // send `bytes` of the body, then hold the connection open
  CloseAfter,         // send `bytes` of the body, then drop the connection
  IgnoreRange,        // answer 200 with the whole body despite a Range header
  WrongContentRange,  // answer a range request with 206 and a Content-Range
                      // starting elsewhere (a request without Range is
                      // served as usual, using up a count all the same)
  Status,             // answer `status` with `body`
  Redirect,           // `hops` redirects, the last one to the real path
  RedirectTo,         // one redirect to `location`, verbatim
  Trickle,            // send the body `bytes` at a time every `interval_ms`
  NeverAnswer,        // read the request, never reply
  Endless,            // answer `status` with `body` repeated for ever (or
                      // until `bytes`, when given, announced and sent)
};

struct Fault {
  std::string path;
  FaultKind kind = FaultKind::Status;
  std::uint64_t bytes = 0;
  int status = 0;
  std::string body;
  std::string content_type;
  std::uint32_t hops = 1;
  std::string location;
  std::uint32_t interval_ms = 100;
  std::optional<std::uint64_t> count;  // remaining uses; none = unlimited
};

// Reads one fault object or a list of them; kind-specific defaults filled in.
std::expected<std::vector<Fault>, std::string> parse_faults(std::string_view json_text);

nlohmann::ordered_json fault_to_json(const Fault& fault);

// Whether `pattern` ("*", "/prefix*" or an exact path) covers `path`.
bool fault_path_matches(std::string_view pattern, std::string_view path);

// The active faults, shared by all server threads.
class FaultTable {
 public:
  void add(std::vector<Fault> faults);
  void clear();
  // The first fault that covers `path`, using up one of its requests.
  // Redirect faults are passed over when `skip_redirects` is set (the last
  // hop of a redirect chain reaches the real resource).
  std::optional<Fault> take(std::string_view path, bool skip_redirects);
  std::size_t size() const;
  nlohmann::ordered_json to_json() const;

 private:
  mutable std::mutex mutex_;
  std::vector<Fault> faults_;
};

}  // namespace velmora::devserver
