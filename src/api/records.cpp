/*
 * Binds the JSON keys of the API's records to struct members, one table per record type. The JSON
 * reader and writer reach a table through Record<T>::fields(), and nested records such as the
 * servers inside a status are handled through their own tables. Whether an entry is field or
 * required decides if a reply lacking that key is still accepted, so changing one changes which
 * servers the launcher can talk to.
 */
#include "api/records.h"

namespace velmora::json {

using namespace api;

// The table is built on the first call, which the language makes safe across threads, and the
// returned reference stays valid afterwards. The other tables follow the same pattern.
const Fields<NewsItem>& Record<NewsItem>::fields() {
  static const Fields<NewsItem> f = {
      field("id", &NewsItem::id),
      field("title", &NewsItem::title),
      field("date", &NewsItem::date),
      field("body", &NewsItem::body),
  };
  return f;
}

// A server entry without "online" reads as offline with zero players instead of rejecting the
// whole status.
const Fields<ServerInfo>& Record<ServerInfo>::fields() {
  static const Fields<ServerInfo> f = {
      field("id", &ServerInfo::id),           field("name", &ServerInfo::name),
      field("login", &ServerInfo::login),     field("online", &ServerInfo::online),
      field("players", &ServerInfo::players), field("inBattle", &ServerInfo::in_battle),
  };
  return f;
}

const Fields<LauncherInfo>& Record<LauncherInfo>::fields() {
  static const Fields<LauncherInfo> f = {
      field("latest", &LauncherInfo::latest),
      field("url", &LauncherInfo::url),
      field("sha256", &LauncherInfo::sha256),
      field("required", &LauncherInfo::required),
      field_unless_default("signature", &LauncherInfo::signature),
  };
  return f;
}

// Without a "launcher" key the member stays nullopt, which differs from a present object whose
// texts are empty.
const Fields<Status>& Record<Status>::fields() {
  static const Fields<Status> f = {
      field("project", &Status::project), field("gameVersion", &Status::game_version),
      field("servers", &Status::servers), field("motd", &Status::motd),
      field("launcher", &Status::launcher),
  };
  return f;
}

// A patch is useless without any one of these, so a single incomplete patch rejects the manifest
// that contains it.
const Fields<ManifestPatch>& Record<ManifestPatch>::fields() {
  static const Fields<ManifestPatch> f = {
      required("from", &ManifestPatch::from),
      required("url", &ManifestPatch::url),
      required("size", &ManifestPatch::size),
      required("sha256", &ManifestPatch::sha256),
  };
  return f;
}

const Fields<ManifestFile>& Record<ManifestFile>::fields() {
  static const Fields<ManifestFile> f = {
      required("path", &ManifestFile::path),
      required("size", &ManifestFile::size),
      required("sha256", &ManifestFile::sha256),
      required("url", &ManifestFile::url),
      field("patches", &ManifestFile::patches),
  };
  return f;
}

// Both members may be absent even when the object is there, so its presence alone promises no
// manifest link.
const Fields<BaseClient>& Record<BaseClient>::fields() {
  static const Fields<BaseClient> f = {
      field("manifest", &BaseClient::manifest),
      field("note", &BaseClient::note),
  };
  return f;
}

// Only the file list is mandatory: a manifest without "exe" keeps kGameExeName, and one without
// "version" has an empty version.
const Fields<Manifest>& Record<Manifest>::fields() {
  static const Fields<Manifest> f = {
      field("version", &Manifest::version),
      field("exe", &Manifest::exe),
      required("files", &Manifest::files),
      field("baseClient", &Manifest::base_client),
  };
  return f;
}

// A missing "ok" stays false, which register_account treats as a refusal even under a success
// status.
const Fields<RegisterOk>& Record<RegisterOk>::fields() {
  static const Fields<RegisterOk> f = {
      field("ok", &RegisterOk::ok),
      field("nickname", &RegisterOk::nickname),
  };
  return f;
}

// Neither key is required, so reply_error can use a body that carries just one of them.
const Fields<ApiErrorBody>& Record<ApiErrorBody>::fields() {
  static const Fields<ApiErrorBody> f = {
      field("error", &ApiErrorBody::error),
      field("message", &ApiErrorBody::message),
  };
  return f;
}

const Fields<RegisterRequest>& Record<RegisterRequest>::fields() {
  static const Fields<RegisterRequest> f = {
      field("email", &RegisterRequest::email),
      field("nickname", &RegisterRequest::nickname),
      field("password", &RegisterRequest::password),
  };
  return f;
}

}  // namespace velmora::json
