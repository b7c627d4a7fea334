// The records of the launcher API's replies and of the registration request.
//
// Plain structs read and written through the strict JSON decoder: keys are
// the server's camel-case names, unknown keys are skipped, a missing key
// keeps the default shown here, a missing required key rejects the reply.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "error/launcher_error.h"
#include "json/json.h"

namespace velmora::api {

// One entry of the news list.
struct NewsItem {
  std::int64_t id = 0;
  std::string title;
  std::string date;
  std::string body;
  friend bool operator==(const NewsItem&, const NewsItem&) = default;
};

// One game server inside Status.
struct ServerInfo {
  std::string id;
  std::string name;
  std::string login;
  bool online = false;
  std::uint32_t players = 0;
  std::uint32_t in_battle = 0;  // "inBattle"
  friend bool operator==(const ServerInfo&, const ServerInfo&) = default;
};

// The newest launcher release inside Status.
struct LauncherInfo {
  std::string latest;  // version text
  std::string url;     // link to the new launcher executable
  std::string sha256;  // hex digest of that file
  bool required = false;
  // The base64 Ed25519 signature of signing::release_message(latest,
  // sha256) by the operator's key; written only when there is one.
  std::string signature;
  friend bool operator==(const LauncherInfo&, const LauncherInfo&) = default;
};

// Reply of "api/v1/status".
struct Status {
  std::string project;
  std::string game_version;  // "gameVersion"
  std::vector<ServerInfo> servers;
  std::string motd;
  std::optional<LauncherInfo> launcher;
  friend bool operator==(const Status&, const Status&) = default;
};

// One file of the overlay the server keeps in the client folder (all keys
// required).
// A patch that turns an earlier version of a file into the listed one
// (patch/patch.h).
struct ManifestPatch {
  std::string from;    // SHA-256 of the version it applies to
  std::string url;     // link of the patch, resolved by ApiClient::url
  std::uint64_t size = 0;
  std::string sha256;  // of the patch file
  friend bool operator==(const ManifestPatch&, const ManifestPatch&) = default;
};

struct ManifestFile {
  std::string path;  // relative path inside the client folder
  std::uint64_t size = 0;
  std::string sha256;
  std::string url;  // link, resolved by ApiClient::url
  std::optional<std::vector<ManifestPatch>> patches;  // optional
  friend bool operator==(const ManifestFile&, const ManifestFile&) = default;
};

// Where to get the whole client when it is missing.
struct BaseClient {
  std::optional<std::string> manifest;  // link to the full-install manifest
  std::optional<std::string> note;      // for the user
  friend bool operator==(const BaseClient&, const BaseClient&) = default;
};

// Reply of "api/v1/client/manifest" ("files" required).
struct Manifest {
  std::string version;
  std::string exe = kGameExeName;
  std::vector<ManifestFile> files;
  std::optional<BaseClient> base_client;  // "baseClient"
  friend bool operator==(const Manifest&, const Manifest&) = default;
};

// Reply of "api/v1/register" with a success status.
struct RegisterOk {
  bool ok = false;
  std::string nickname;
  friend bool operator==(const RegisterOk&, const RegisterOk&) = default;
};

// Body of an error reply to any request.
struct ApiErrorBody {
  std::string error;    // machine-readable code
  std::string message;  // text for the user
  friend bool operator==(const ApiErrorBody&, const ApiErrorBody&) = default;
};

// Body of "api/v1/register", written compact in this key order.
struct RegisterRequest {
  std::string email;
  std::string nickname;
  std::string password;
};

// Reads a reply body as T; a violation of the rules is BadResponse with the
// JSON reader's description.
template <class T>
Result<T> decode(std::string_view body) {
  auto value = json::read<T>(body);
  if (!value) return std::unexpected(LauncherError::bad_response(value.error()));
  return std::move(*value);
}

}  // namespace velmora::api

namespace velmora::json {

template <>
struct Record<api::NewsItem> {
  static const Fields<api::NewsItem>& fields();
};
template <>
struct Record<api::ServerInfo> {
  static const Fields<api::ServerInfo>& fields();
};
template <>
struct Record<api::LauncherInfo> {
  static const Fields<api::LauncherInfo>& fields();
};
template <>
struct Record<api::Status> {
  static const Fields<api::Status>& fields();
};
template <>
struct Record<api::ManifestPatch> {
  static const Fields<api::ManifestPatch>& fields();
};
template <>
struct Record<api::ManifestFile> {
  static const Fields<api::ManifestFile>& fields();
};
template <>
struct Record<api::BaseClient> {
  static const Fields<api::BaseClient>& fields();
};
template <>
struct Record<api::Manifest> {
  static const Fields<api::Manifest>& fields();
};
template <>
struct Record<api::RegisterOk> {
  static const Fields<api::RegisterOk>& fields();
};
template <>
struct Record<api::ApiErrorBody> {
  static const Fields<api::ApiErrorBody>& fields();
};
template <>
struct Record<api::RegisterRequest> {
  static const Fields<api::RegisterRequest>& fields();
};

}  // namespace velmora::json
