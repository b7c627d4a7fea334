// The dev server: the launcher API served from a folder, with fault switches.
//
// Routes (ROOT is --root):
//   GET  /api/v1/status           ROOT/status.json as-is, or with the launcher
//                                 release of ROOT/launcher.json (release.h)
//   GET  /api/v1/news             ROOT/news.json as-is
//   GET  /api/v1/client/manifest  ROOT/manifest.json as-is when present, else
//                                 built from ROOT/overlay/ at request time
//   POST /api/v1/register         in-memory accounts
//   GET  /files/<path>            ROOT/overlay/<path>, with Range
//   GET  /static/<path>           ROOT/static/<path>, with Range
//   GET  /launcher/<path>         ROOT/launcher/<path>, with Range
//   GET  /fullclient/manifest.json  the full client's manifest (see
//                                 fullclient.h), offered as the overlay
//                                 manifest's baseClient unless
//                                 ROOT/baseclient.json says otherwise
//   GET  /fullclient/files/<path>   its raw files, with Range
//   GET  /fullclient/packs/<name>   its packs, blobs and compressed files,
//                                 with Range
//   GET|POST|DELETE /__faults     list, add to, clear the fault switches
//   GET|DELETE /__requests        request counts and Range headers per path,
//                                 and the number of client connections
//                                 (remote address and port) they came on
// Anything else is a 404 with a JSON error body {"error", "message"}.
//
// Handlers run on the HTTP library's worker threads; stop() may be called
// from any thread and also releases requests that a fault holds open.
#pragma once

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "faults.h"
#include "fullclient.h"
#include "options.h"
#include "overlay.h"
#include "registration.h"

namespace velmora::devserver {

// Set once when the server stops; lets held requests wait for it.
class StopFlag {
 public:
  void trigger();
  bool triggered() const;
  // Waits at most `timeout`; true once the flag is set.
  bool wait_for(std::chrono::milliseconds timeout);

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool triggered_ = false;
};

// Requests seen per path (control endpoints excluded), with their Range
// headers, and the connections they came on.
class RequestLog {
 public:
  // `connection`: the client's address and port.
  void record(const std::string& path, const std::string& range, const std::string& connection);
  void clear();
  nlohmann::ordered_json to_json() const;

 private:
  struct PathStats {
    std::uint64_t count = 0;
    std::vector<std::string> ranges;
  };
  mutable std::mutex mutex_;
  std::uint64_t total_ = 0;
  std::map<std::string, PathStats> paths_;
  std::set<std::string> connections_;
};

// A reply body before delivery: text in memory or a file on disk.
struct Payload {
  int status = 200;
  std::string content_type = "application/json";
  std::shared_ptr<const std::string> text;
  std::filesystem::path file;
  std::uint64_t size = 0;
  bool ranged = false;  // honours Range (file routes)
};

class DevServer {
 public:
  static std::expected<std::unique_ptr<DevServer>, std::string> create(const Options& options,
                                                                      std::vector<Fault> faults);
  ~DevServer();
  DevServer(const DevServer&) = delete;
  DevServer& operator=(const DevServer&) = delete;

  // Binds the listening socket; returns the base address
  // ("http://127.0.0.1:PORT/"), which is also the base of manifest links.
  std::expected<std::string, std::string> bind();
  // Accepts and serves connections on the calling thread until stop().
  bool serve();
  void stop();
  bool stopping() const { return stop_.triggered(); }

 private:
  DevServer(const Options& options, std::unique_ptr<httplib::Server> http);
  void install_routes();

  using Route = std::function<Payload(const httplib::Request&)>;
  void handle(const httplib::Request& req, httplib::Response& res, const Route& route);
  bool apply_early_fault(const httplib::Request& req, httplib::Response& res, const Fault& fault);
  void deliver(const httplib::Request& req, httplib::Response& res, Payload payload,
               const std::optional<Fault>& fault);
  void hold_connection(const httplib::Request& req);
  void send_endless(httplib::Response& res, const Fault& fault);

  Payload raw_file(const std::filesystem::path& file);
  Payload served_file(const std::filesystem::path& folder, const std::string& relative);
  Payload status();
  Payload manifest();
  Payload register_account(const httplib::Request& req);
  Payload full_client_manifest();

  Options options_;
  std::unique_ptr<httplib::Server> http_;
  std::string base_;
  StopFlag stop_;
  std::atomic<bool> serving_done_{false};
  FaultTable faults_;
  RequestLog requests_;
  DigestCache digests_;
  AccountStore accounts_;
  // Built at start-up in a temporary folder that goes with the server.
  std::optional<FullClient> full_client_;
  std::string full_manifest_;
};

}  // namespace velmora::devserver
