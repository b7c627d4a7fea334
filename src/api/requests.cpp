/*
 * Runs the launcher's API calls from address to decoded record. Requests pass through exchange,
 * which sends, lets check_reply turn a non-2xx status into an error, and then reads the body.
 * Documents take one more step in fetch_document, where the signature is checked on the raw bytes
 * before anything parses them. Failures travel back as LauncherError, except in register_account,
 * which reduces them to text for the user.
 */
#include "api/requests.h"

#include "text/text.h"

#include <utility>

#include "api/address.h"

namespace velmora::api {

namespace {

// Sends a prepared request and reads the whole body of a successful reply.
Result<std::string> exchange(Request request) {
  auto reply = request.send();
  if (!reply) return std::unexpected(from_transport(reply.error()));
  // check_reply takes the reply over and hands it back only on success, with its body still
  // unread; from here on only checked may be used.
  auto checked = check_reply(std::move(*reply));
  if (!checked) return std::unexpected(checked.error());
  auto body = checked->read_all();
  if (!body) return std::unexpected(from_transport(body.error()));
  return std::move(*body);
}

template <class T>
Result<T> get_record(const ApiClient& client, std::string_view path) {
  auto body = fetch_document(client, path);
  if (!body) return std::unexpected(body.error());
  return decode<T>(*body);
}

}  // namespace

// The last text doubles as a marker: reply_error compares against the answer for an empty code to
// learn that a code is not listed here.
std::string registration_message(std::string_view code) {
  if (code == "invalid_email") return "Некорректный e-mail";
  if (code == "email_taken") return "Этот e-mail уже зарегистрирован";
  if (code == "nickname_taken") return "Этот никнейм уже занят";
  if (code == "rate_limited") return "Слишком много регистраций с вашего адреса. Попробуйте через час.";
  if (code == "registration_closed") return "Регистрация временно закрыта";
  if (code == "invalid_password") return "Недопустимый пароль";
  if (code == "invalid_nickname") return "Недопустимый никнейм";
  return "Не удалось зарегистрироваться";
}

// Picks the most specific error the body allows: the server's own message, then the text for a
// known code, then the bare HTTP status when the body is not such a record or both its fields are
// empty.
LauncherError reply_error(std::uint16_t status, std::string_view body) {
  auto parsed = json::read<ApiErrorBody>(body);
  if (!parsed || (parsed->error.empty() && parsed->message.empty())) return LauncherError::http(status);
  if (!text::trim_white_space(parsed->message).empty())
    return err::Api{std::move(parsed->error), std::move(parsed->message), status};
  std::string message = registration_message(parsed->error);
  // An unlisted code such as "maintenance" would give "Ошибка сервера: maintenance", so the user
  // can at least quote it.
  if (message == registration_message("")) message = "Ошибка сервера: " + parsed->error;
  return err::Api{std::move(parsed->error), std::move(message), status};
}

Result<Response> check_reply(Response reply) {
  const std::uint16_t status = reply.status();
  if (status >= 200 && status <= 299) return reply;
  // If the error body cannot be read, an empty text goes to reply_error and the status is still
  // reported; the read failure itself is dropped.
  auto body = reply.read_all();
  return std::unexpected(reply_error(status, body ? std::string_view(*body) : std::string_view()));
}

Result<std::vector<NewsItem>> fetch_news(std::string_view api_base, const ClientOptions& options) {
  auto client = ApiClient::create(api_base, options);
  if (!client) return std::unexpected(client.error());
  auto news = get_record<std::vector<NewsItem>>(*client, "api/v1/news");
  // Keeps the first kMaxNews entries in the order the server sent them; the whole list has been
  // decoded by then.
  if (news && news->size() > kMaxNews) news->resize(kMaxNews);
  return news;
}

Result<Status> fetch_status(std::string_view api_base, const ClientOptions& options) {
  auto client = ApiClient::create(api_base, options);
  if (!client) return std::unexpected(client.error());
  return get_record<Status>(*client, "api/v1/status");
}

// Returns the bytes without a signature check; fetch_document adds that.
Result<std::string> fetch_body(const ApiClient& client, const url::Url& address) {
  return exchange(client.get(address));
}

Result<std::string> fetch_document(const ApiClient& client, std::string_view link, const TrustedKey& trusted) {
  auto address = client.url(link);
  if (!address) return std::unexpected(address.error());
  auto body = fetch_body(client, *address);
  if (!body) return body;
  // The check gets the link as the caller gave it, not the resolved address, together with the
  // exact bytes received. The body must not be altered before this point.
  if (auto checked = check_document_signature(client, link, *body, trusted); !checked)
    return std::unexpected(checked.error());
  return body;
}

// Decoding comes after the signature check, so a manifest that fails it never reaches the JSON
// reader.
Result<Manifest> fetch_manifest(const ApiClient& client, const TrustedKey& trusted) {
  auto body = fetch_document(client, kManifestPath, trusted);
  if (!body) return std::unexpected(body.error());
  return decode<Manifest>(*body);
}

std::expected<std::string, std::string> register_account(std::string_view api_base, std::string_view email,
                                                         std::string_view nickname, std::string_view password,
                                                         const ClientOptions& options) {
  auto fail = [](const LauncherError& e) { return std::unexpected(e.text()); };
  auto client = ApiClient::create(api_base, options);
  if (!client) return fail(client.error());
  auto address = client->url("api/v1/register");
  if (!address) return fail(address.error());
  auto payload = json::write(RegisterRequest{std::string(email), std::string(nickname), std::string(password)});
  if (!payload) return fail(LauncherError::other(payload.error()));

  Request request = client->post(*address);
  // header() and body() return the request itself, which allows the chain; it is then moved into
  // exchange and must not be used again.
  request.header("Content-Type", "application/json").body(std::move(*payload));
  auto body = exchange(std::move(request));
  if (!body) return fail(body.error());
  auto reply = decode<RegisterOk>(*body);
  if (!reply) return fail(reply.error());
  // A 2xx status is not enough, the record must also say ok. If it names no nickname, the
  // requested one is returned.
  if (!reply->ok) return std::unexpected("Сервер отклонил регистрацию");
  return reply->nickname.empty() ? std::string(nickname) : std::move(reply->nickname);
}

}  // namespace velmora::api
