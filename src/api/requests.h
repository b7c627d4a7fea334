// The four requests of the launcher API and the one check that turns an
// unsuccessful HTTP reply into a LauncherError.
//
// Each request blocks its (background) thread until the reply is read and
// decoded, and is sent once: no retries, no caching, nothing logged here.
// fetch_news, fetch_status and register_account build a client of their
// own; fetch_manifest uses the caller's. Safe to run on several threads at
// once.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "api/client.h"
#include "api/records.h"
#include "api/signatures.h"
#include "error/launcher_error.h"

namespace velmora::api {

// The overlay manifest's path below the API base.
inline constexpr std::string_view kManifestPath = "api/v1/client/manifest";

// At most this many news entries are kept, the first ones in server order.
inline constexpr std::size_t kMaxNews = 50;

// The registration text for an error code (exact match), or "Не удалось
// зарегистрироваться" for a code outside the known set.
std::string registration_message(std::string_view code);

// The error for a reply with a status outside 200..299 and this body:
// Api when the body is an ApiErrorBody with a message that is not blank
// (kept as received) or with a code (the registration text for a known code,
// else "Ошибка сервера: {code}"); Http with the status otherwise.
LauncherError reply_error(std::uint16_t status, std::string_view body);

// Passes a reply with a success status on untouched (body unread); reads the
// body of any other and returns reply_error for it.
Result<Response> check_reply(Response reply);

// GET "api/v1/news": the first kMaxNews entries.
Result<std::vector<NewsItem>> fetch_news(std::string_view api_base, const ClientOptions& options = {});
// GET "api/v1/status".
Result<Status> fetch_status(std::string_view api_base, const ClientOptions& options = {});
// GET of an absolute address: the whole body of a successful reply.
Result<std::string> fetch_body(const ApiClient& client, const url::Url& address);
// GET of a path or link resolved against the base; with a trusted key, the
// body only once its signature checked (check_document_signature).
Result<std::string> fetch_document(const ApiClient& client, std::string_view link, const TrustedKey& trusted = {});
// GET "api/v1/client/manifest", with a trusted key also its signature
// "api/v1/client/manifest.sig", checked before the manifest is decoded.
Result<Manifest> fetch_manifest(const ApiClient& client, const TrustedKey& trusted = {});

// POST "api/v1/register" with {"email","nickname","password"}. Success is
// the nickname the account got (the server's, else the one submitted); a
// failure is already the text for the user.
std::expected<std::string, std::string> register_account(std::string_view api_base, std::string_view email,
                                                         std::string_view nickname, std::string_view password,
                                                         const ClientOptions& options = {});

}  // namespace velmora::api
