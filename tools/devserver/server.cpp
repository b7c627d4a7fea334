#include "server.h"

#include <algorithm>
#include <charconv>
#include <fstream>
#include <iostream>
#include <sstream>
#include <system_error>
#include <thread>

#include "release.h"
#include "system.h"

namespace velmora::devserver {
namespace fs = std::filesystem;
using json = nlohmann::ordered_json;
namespace {

constexpr std::size_t kChunk = 64 * 1024;
constexpr std::size_t kWorkerThreads = 64;  // held requests each keep one

std::string trim(std::string_view text) {
  constexpr std::string_view kBlanks = " \t\r\n\f\v";
  auto first = text.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return {};
  return std::string(text.substr(first, text.find_last_not_of(kBlanks) - first + 1));
}

std::optional<std::string> read_text(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::optional<std::uint64_t> parse_u64(std::string_view text) {
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::string dump(const json& document) { return document.dump(-1, ' ', false, json::error_handler_t::replace); }

Payload json_payload(int status, std::string text) {
  Payload payload;
  payload.status = status;
  payload.size = text.size();
  payload.text = std::make_shared<const std::string>(std::move(text));
  return payload;
}

Payload error_payload(int status, const std::string& code, const std::string& message = "") {
  json body;
  body["error"] = code;
  body["message"] = message;
  return json_payload(status, dump(body));
}

void send_json(httplib::Response& res, int status, const json& body) {
  res.status = status;
  res.set_content(dump(body), "application/json");
}

// What a Range header asks of a body of `total` bytes. Only one range of the
// "bytes" unit is honoured; anything else is ignored, as HTTP allows.
struct RangeAnswer {
  enum class Kind { Ignore, Partial, Unsatisfiable } kind = Kind::Ignore;
  std::uint64_t first = 0;
  std::uint64_t length = 0;
};

RangeAnswer answer_range(std::string_view header, std::uint64_t total) {
  using Kind = RangeAnswer::Kind;
  std::string text = trim(header);
  if (text.size() < 6 || !std::equal(text.begin(), text.begin() + 6, "bytes=", [](char a, char b) {
        return std::tolower(static_cast<unsigned char>(a)) == b;
      })) {
    return {};
  }
  std::string_view spec = std::string_view(text).substr(6);
  auto dash = spec.find('-');
  if (spec.find(',') != std::string_view::npos || dash == std::string_view::npos) return {};
  std::string start_text = trim(spec.substr(0, dash));
  std::string end_text = trim(spec.substr(dash + 1));

  if (start_text.empty()) {  // suffix: the last N bytes
    auto suffix = parse_u64(end_text);
    if (!suffix) return {};
    if (*suffix == 0 || total == 0) return {Kind::Unsatisfiable};
    std::uint64_t length = std::min(*suffix, total);
    return {Kind::Partial, total - length, length};
  }
  auto first = parse_u64(start_text);
  if (!first) return {};
  std::optional<std::uint64_t> last;
  if (!end_text.empty()) {
    last = parse_u64(end_text);
    if (!last || *last < *first) return {};
  }
  if (*first >= total) return {Kind::Unsatisfiable};
  std::uint64_t end = last ? std::min(*last, total - 1) : total - 1;
  return {Kind::Partial, *first, end - *first + 1};
}

// Reads a body at arbitrary offsets, for one reply at a time.
struct BodyReader {
  std::shared_ptr<const std::string> text;
  std::ifstream file;
  std::vector<char> buffer = std::vector<char>(kChunk);

  bool read(std::uint64_t offset, std::size_t count) {
    if (text) {
      if (offset + count > text->size()) return false;
      std::copy_n(text->data() + offset, count, buffer.data());
      return true;
    }
    file.seekg(static_cast<std::streamoff>(offset));
    file.read(buffer.data(), static_cast<std::streamsize>(count));
    return static_cast<std::size_t>(file.gcount()) == count;
  }
};

std::string base_address(const Options& options, int port) {
  std::string host = options.listen.ipv6 ? "[" + options.listen.host + "]" : options.listen.host;
  return std::string(options.tls_cert ? "https" : "http") + "://" + host + ":" + std::to_string(port) + "/";
}

}  // namespace

// ---- StopFlag --------------------------------------------------------------

void StopFlag::trigger() {
  {
    std::lock_guard lock(mutex_);
    triggered_ = true;
  }
  changed_.notify_all();
}

bool StopFlag::triggered() const {
  std::lock_guard lock(mutex_);
  return triggered_;
}

bool StopFlag::wait_for(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [this] { return triggered_; });
}

// ---- RequestLog ------------------------------------------------------------

void RequestLog::record(const std::string& path, const std::string& range, const std::string& connection) {
  std::lock_guard lock(mutex_);
  ++total_;
  connections_.insert(connection);
  PathStats& stats = paths_[path];
  ++stats.count;
  if (!range.empty()) stats.ranges.push_back(range);
}

void RequestLog::clear() {
  std::lock_guard lock(mutex_);
  total_ = 0;
  paths_.clear();
  connections_.clear();
}

json RequestLog::to_json() const {
  std::lock_guard lock(mutex_);
  json paths = json::object();
  for (const auto& [path, stats] : paths_) {
    paths[path] = {{"count", stats.count}, {"ranges", stats.ranges}};
  }
  return {{"total", total_}, {"connections", connections_.size()}, {"paths", paths}};
}

// ---- DevServer -------------------------------------------------------------

std::expected<std::unique_ptr<DevServer>, std::string> DevServer::create(const Options& options,
                                                                        std::vector<Fault> faults) {
  std::unique_ptr<httplib::Server> http;
  if (options.tls_cert) {
    auto tls = std::make_unique<httplib::SSLServer>(options.tls_cert->c_str(), options.tls_key->c_str());
    if (!tls->is_valid()) {
      return std::unexpected("cannot load the TLS certificate " + options.tls_cert->string() + " or key " +
                             options.tls_key->string());
    }
    http = std::move(tls);
  } else {
    http = std::make_unique<httplib::Server>();
  }
  std::unique_ptr<DevServer> server(new DevServer(options, std::move(http)));
  server->faults_.add(std::move(faults));

  std::optional<fs::path> client_folder = options.client;
  std::error_code ec;
  if (!client_folder && fs::is_directory(options.root / "client", ec)) client_folder = options.root / "client";
  if (client_folder) {
    if (!fs::is_directory(*client_folder, ec)) return std::unexpected(client_folder->string() + " is not a folder");
    auto build = make_temp_folder("velmora-devserver-client-");
    if (!build) return std::unexpected("cannot make a temporary folder for the full client");
    auto version = read_text(options.root / "client-version.txt");
    auto client = build_full_client(*client_folder, *build, version ? trim(*version) : "dev");
    if (!client) {
      fs::remove_all(*build, ec);
      return std::unexpected("full client: " + client.error());
    }
    server->full_client_ = std::move(*client);
  }
  return server;
}

DevServer::DevServer(const Options& options, std::unique_ptr<httplib::Server> http)
    : options_(options), http_(std::move(http)) {
  install_routes();
}

DevServer::~DevServer() {
  if (full_client_) {
    std::error_code ec;
    fs::remove_all(full_client_->build, ec);
  }
}

std::expected<std::string, std::string> DevServer::bind() {
  const auto& listen = options_.listen;
  int port = listen.port;
  if (port == 0) {
    port = http_->bind_to_any_port(listen.host);
  } else if (!http_->bind_to_port(listen.host, port)) {
    port = -1;
  }
  if (port <= 0) {
    return std::unexpected("cannot listen on " + listen.host + ":" + std::to_string(listen.port));
  }
  base_ = base_address(options_, port);
  if (full_client_) full_manifest_ = full_client_->manifest_json(base_);
  return base_;
}

bool DevServer::serve() {
  bool ok = http_->listen_after_bind();
  serving_done_ = true;
  return ok;
}

void DevServer::stop() {
  stop_.trigger();
  // The library ignores stop() until its accept loop runs; a stop signal may
  // arrive just before that.
  while (!serving_done_ && !http_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  if (!serving_done_) http_->stop();
}

void DevServer::install_routes() {
  httplib::Server& s = *http_;
  s.new_task_queue = [] { return new httplib::ThreadPool(kWorkerThreads); };
  // A small reply on a reused connection would otherwise wait for the
  // client's delayed acknowledgement of the previous one (about 40 ms).
  s.set_tcp_nodelay(true);
  s.set_keep_alive_max_count(100);
  s.set_keep_alive_timeout(2);
  s.set_payload_max_length(16 << 20);

  s.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response&) {
    // Ranges are answered by deliver(), not by the library: the library
    // cannot refuse a start past the end with 416 and would cut the body of
    // replies that are meant to ignore the Range header. The request object
    // is the library's own non-const one, so clearing its ranges is sound.
    const_cast<httplib::Request&>(req).ranges.clear();
    if (!req.path.starts_with("/__")) {
      requests_.record(req.path, req.get_header_value("Range"),
                       req.remote_addr + " " + std::to_string(req.remote_port));
    }
    return httplib::Server::HandlerResponse::Unhandled;
  });
  s.set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr error) {
    std::string message = "internal error";
    try {
      std::rethrow_exception(error);
    } catch (const std::exception& e) {
      message = e.what();
    } catch (...) {
    }
    send_json(res, 500, {{"error", "server_error"}, {"message", message}});
  });
  if (options_.verbose) {
    s.set_logger([](const httplib::Request& req, const httplib::Response& res) {
      std::string line = req.method + " " + req.target + " -> " + std::to_string(res.status);
      if (req.has_header("Range")) line += " (Range: " + req.get_header_value("Range") + ")";
      std::cerr << line + "\n" << std::flush;
    });
  }

  auto route = [this](Route body) {
    return [this, body = std::move(body)](const httplib::Request& req, httplib::Response& res) {
      handle(req, res, body);
    };
  };
  const fs::path root = options_.root;
  s.Get("/api/v1/status", route([this](const auto&) { return status(); }));
  s.Get("/api/v1/news", route([this, root](const auto&) { return raw_file(root / "news.json"); }));
  s.Get("/api/v1/client/manifest", route([this](const auto&) { return manifest(); }));
  s.Post("/api/v1/register", route([this](const auto& req) { return register_account(req); }));
  s.Get(R"(/files/(.+))",
        route([this, root](const auto& req) { return served_file(root / "overlay", req.matches[1]); }));
  s.Get(R"(/static/(.+))",
        route([this, root](const auto& req) { return served_file(root / "static", req.matches[1]); }));
  s.Get(R"(/launcher/(.+))",
        route([this, root](const auto& req) { return served_file(root / "launcher", req.matches[1]); }));
  // The full client is built after the routes are installed: without one
  // these paths are not found.
  s.Get("/fullclient/manifest.json", route([this](const auto&) { return full_client_manifest(); }));
  s.Get(R"(/fullclient/files/(.+))", route([this](const auto& req) {
          return full_client_ ? served_file(full_client_->source, req.matches[1]) : error_payload(404, "not_found");
        }));
  s.Get(R"(/fullclient/packs/(.+))", route([this](const auto& req) {
          return full_client_ ? served_file(full_client_->build, req.matches[1]) : error_payload(404, "not_found");
        }));

  s.Get("/__faults", [this](const httplib::Request&, httplib::Response& res) {
    send_json(res, 200, {{"faults", faults_.to_json()}});
  });
  s.Post("/__faults", [this](const httplib::Request& req, httplib::Response& res) {
    auto faults = parse_faults(req.body);
    if (!faults) {
      send_json(res, 400, {{"error", "bad_fault"}, {"message", faults.error()}});
      return;
    }
    faults_.add(std::move(*faults));
    send_json(res, 200, {{"ok", true}, {"active", faults_.size()}});
  });
  s.Delete("/__faults", [this](const httplib::Request&, httplib::Response& res) {
    faults_.clear();
    send_json(res, 200, {{"ok", true}, {"active", 0}});
  });
  s.Get("/__requests", [this](const httplib::Request&, httplib::Response& res) {
    send_json(res, 200, requests_.to_json());
  });
  s.Delete("/__requests", [this](const httplib::Request&, httplib::Response& res) {
    requests_.clear();
    send_json(res, 200, {{"ok", true}});
  });

  auto not_found = route([](const auto&) { return error_payload(404, "not_found"); });
  s.Get(".*", not_found);
  s.Post(".*", not_found);
  s.Put(".*", not_found);
  s.Patch(".*", not_found);
  s.Delete(".*", not_found);
}

// ---- Request handling -------------------------------------------------------

void DevServer::handle(const httplib::Request& req, httplib::Response& res, const Route& route) {
  std::optional<Fault> fault;
  if (req.has_param("__hop")) {
    // Inside a redirect chain: "__hop" counts the redirects still to come.
    auto left = parse_u64(req.get_param_value("__hop")).value_or(0);
    if (left > 0) {
      int status = static_cast<int>(parse_u64(req.get_param_value("__status")).value_or(302));
      if (status < 300 || status > 399) status = 302;
      res.status = status;
      res.set_header("Location", base_ + percent_encode_path(req.path.substr(1)) + "?__hop=" +
                                     std::to_string(left - 1) + "&__status=" + std::to_string(status));
      return;
    }
    fault = faults_.take(req.path, /*skip_redirects=*/true);
  } else {
    fault = faults_.take(req.path, /*skip_redirects=*/false);
  }
  if (fault && apply_early_fault(req, res, *fault)) return;
  deliver(req, res, route(req), fault);
}

bool DevServer::apply_early_fault(const httplib::Request& req, httplib::Response& res, const Fault& fault) {
  switch (fault.kind) {
    case FaultKind::Status:
      res.status = fault.status;
      res.set_content(fault.body, fault.content_type);
      return true;
    case FaultKind::Redirect:
      res.status = fault.status;
      res.set_header("Location", base_ + percent_encode_path(req.path.substr(1)) + "?__hop=" +
                                     std::to_string(fault.hops - 1) + "&__status=" + std::to_string(fault.status));
      return true;
    case FaultKind::RedirectTo:
      res.status = fault.status;
      res.set_header("Location", fault.location);
      return true;
    case FaultKind::NeverAnswer:
      hold_connection(req);
      // Only a client that is still connected when the server stops sees this.
      res.status = 503;
      return true;
    case FaultKind::Endless:
      send_endless(res, fault);
      return true;
    default:
      return false;
  }
}

void DevServer::deliver(const httplib::Request& req, httplib::Response& res, Payload payload,
                        const std::optional<Fault>& fault) {
  auto is = [&fault](FaultKind kind) { return fault && fault->kind == kind; };
  auto reader = std::make_shared<BodyReader>();
  reader->text = payload.text;
  if (!payload.text && !payload.file.empty()) {
    reader->file.open(payload.file, std::ios::binary);
    if (!reader->file) {
      payload = error_payload(404, "not_found");
      reader->text = payload.text;
    }
  }

  const std::uint64_t total = payload.size;
  std::uint64_t first = 0;
  std::uint64_t length = total;
  int status = payload.status;
  const bool rangeable = payload.ranged && payload.status == 200;
  if (payload.ranged) res.set_header("Accept-Ranges", "bytes");

  if (rangeable && req.has_header("Range") && !is(FaultKind::IgnoreRange)) {
    RangeAnswer range = answer_range(req.get_header_value("Range"), total);
    if (range.kind == RangeAnswer::Kind::Unsatisfiable) {
      res.status = 416;
      res.set_header("Content-Range", "bytes */" + std::to_string(total));
      res.set_content("", "text/plain");
      return;
    }
    if (range.kind == RangeAnswer::Kind::Partial) {
      first = range.first;
      length = range.length;
      status = 206;
    }
  }
  // Only an answer to a range request has a Content-Range to get wrong.
  if (rangeable && req.has_header("Range") && is(FaultKind::WrongContentRange)) {
    const std::uint64_t shift = fault->bytes;
    std::uint64_t claimed = first;
    if (shift < total && first < total - shift) {
      claimed = first + shift;
    } else {
      claimed = first >= shift ? first - shift : 0;
    }
    length = std::min(length, total - claimed);
    first = claimed;
    status = 206;
  }
  if (status == 206) {
    std::uint64_t last = length == 0 ? first : first + length - 1;
    res.set_header("Content-Range",
                   "bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" + std::to_string(total));
  }
  res.status = status;
  if (length == 0) {
    res.set_content("", payload.content_type);
    return;
  }

  std::uint64_t limit = length;
  if (is(FaultKind::StallAfter) || is(FaultKind::CloseAfter)) limit = std::min(length, fault->bytes);
  res.set_content_provider(
      length, payload.content_type,
      [this, &req, reader, first, limit, fault](std::size_t offset, std::size_t, httplib::DataSink& sink) {
        if (offset >= limit) {
          // Only a cut-short body gets here.
          if (fault && fault->kind == FaultKind::StallAfter) hold_connection(req);
          return false;
        }
        std::size_t step = static_cast<std::size_t>(std::min<std::uint64_t>(limit - offset, kChunk));
        if (fault && fault->kind == FaultKind::Trickle) {
          step = static_cast<std::size_t>(std::min<std::uint64_t>(step, fault->bytes));
          if (offset > 0 && stop_.wait_for(std::chrono::milliseconds(fault->interval_ms))) return false;
        }
        if (!reader->read(first + offset, step)) return false;
        return sink.write(reader->buffer.data(), step);
      });
}

void DevServer::send_endless(httplib::Response& res, const Fault& fault) {
  res.status = fault.status;
  // One chunk of the text, repeated; the client ends it by going away.
  const std::string unit = fault.body.empty() ? std::string(" ") : fault.body;
  auto chunk = std::make_shared<std::string>();
  while (chunk->size() < kChunk) chunk->append(unit);
  if (fault.bytes == 0) {
    res.set_chunked_content_provider(fault.content_type, [this, chunk](std::size_t, httplib::DataSink& sink) {
      return !stop_.triggered() && sink.write(chunk->data(), chunk->size());
    });
    return;
  }
  const std::uint64_t total = fault.bytes;
  res.set_content_provider(total, fault.content_type,
                           [this, chunk, total](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                             const auto step = std::min<std::uint64_t>(chunk->size(), total - offset);
                             return !stop_.triggered() && sink.write(chunk->data(), step);
                           });
}

void DevServer::hold_connection(const httplib::Request& req) {
  auto watch = PeerWatch::find(req.local_addr, req.local_port, req.remote_addr, req.remote_port);
  if (!watch && options_.verbose) {
    std::cerr << "cannot watch the connection from " + req.remote_addr + "; holding it until the server stops\n";
  }
  while (!stop_.wait_for(std::chrono::milliseconds(50))) {
    if (watch && watch->peer_gone()) return;
  }
}

// ---- Routes ---------------------------------------------------------------------

Payload DevServer::raw_file(const fs::path& file) {
  std::error_code ec;
  if (!fs::is_regular_file(file, ec)) return error_payload(404, "not_found");
  Payload payload;
  payload.file = file;
  payload.size = fs::file_size(file, ec);
  if (ec) return error_payload(404, "not_found");
  return payload;
}

Payload DevServer::served_file(const fs::path& folder, const std::string& relative) {
  auto file = resolve_inside(folder, relative);
  if (!file) return error_payload(404, "not_found");
  Payload payload = raw_file(*file);
  if (payload.status != 200) return payload;
  payload.content_type = "application/octet-stream";
  payload.ranged = true;
  return payload;
}

Payload DevServer::status() {
  const fs::path& root = options_.root;
  std::error_code ec;
  if (!fs::exists(root / kReleaseFile, ec)) return raw_file(root / "status.json");
  auto text = status_with_release(root, base_, digests_);
  if (!text) return error_payload(500, "server_error", text.error());
  return json_payload(200, std::move(*text));
}

Payload DevServer::manifest() {
  const fs::path& root = options_.root;
  std::error_code ec;
  if (fs::exists(root / "manifest.json", ec)) return raw_file(root / "manifest.json");

  auto files = list_overlay(root / "overlay", digests_);
  if (!files) return error_payload(500, "server_error", files.error());

  auto version = read_text(root / "overlay-version.txt");
  std::string version_text = version ? trim(*version) : std::string();
  std::optional<json> base_client;
  if (auto text = read_text(root / "baseclient.json")) {
    base_client = json::parse(*text, nullptr, false);
    if (base_client->is_discarded()) return error_payload(500, "server_error", "baseclient.json is not valid JSON");
  } else if (full_client_) {
    base_client = json{{"manifest", base_ + "fullclient/manifest.json"},
                       {"note", "Клиент " + full_client_->version + " с сервера разработки"}};
  }

  // Written by hand: a JSON tree of 20 000 entries costs more than the listing.
  std::string out = "{\"version\":" + dump(version_text.empty() ? "dev" : version_text) +
                    ",\"exe\":\"Drovnika.exe\",\"files\":[";
  out.reserve(files->size() * 200);
  const std::string files_base = base_ + "files/";
  for (std::size_t i = 0; i < files->size(); ++i) {
    const OverlayFile& file = (*files)[i];
    if (i > 0) out += ',';
    out += "{\"path\":";
    out += dump(file.path);
    out += ",\"size\":";
    out += std::to_string(file.size);
    out += ",\"sha256\":\"";
    out += file.sha256;  // hex digits
    out += "\",\"url\":\"";
    out += files_base;  // an address made of URL characters only
    out += percent_encode_path(file.path);
    out += "\"}";
  }
  out += ']';
  if (base_client) out += ",\"baseClient\":" + dump(*base_client);
  out += '}';
  return json_payload(200, std::move(out));
}

Payload DevServer::full_client_manifest() {
  if (!full_client_) return error_payload(404, "not_found");
  return json_payload(200, full_manifest_);
}

Payload DevServer::register_account(const httplib::Request& req) {
  json body = json::parse(req.body, nullptr, false);
  if (!body.is_object()) return error_payload(400, "bad_request");
  std::string fields[3];
  const char* keys[3] = {"email", "nickname", "password"};
  for (int i = 0; i < 3; ++i) {
    if (!body.contains(keys[i])) continue;
    if (!body[keys[i]].is_string()) return error_payload(400, "bad_request");
    fields[i] = body[keys[i]].get<std::string>();
  }
  auto account = accounts_.register_account(fields[0], fields[1], fields[2]);
  if (!account) return error_payload(account.error().status, account.error().code);
  return json_payload(200, dump({{"ok", true}, {"nickname", *account}}));
}

}  // namespace velmora::devserver
