/*
 * Makes the launcher accept server content only when it is signed with a configured public key.
 * The key's text is parsed into a TrustedKey, which callers then pass to the two checks; an empty
 * one makes both succeed at once. The document check derives the signature's address, reads it
 * through fetch_body and verifies the body that the caller already holds, while the release check
 * needs no request because the record carries its own signature.
 */
#include "api/signatures.h"

#include "api/requests.h"

namespace velmora::api {

namespace {

LauncherError not_signed(std::string_view link, bool missing) {
  const std::string name = "«" + std::string(link) + "»";
  return LauncherError::other("Файлы сервера не подписаны проектом: " +
                              (missing ? "у " + name + " нет подписи" : "подпись " + name + " неверна"));
}

// Whether a failed request for a signature means the server has none, as
// opposed to a server that cannot be reached now.
bool signature_missing(const LauncherError& error) {
  // Both kinds are tested because reply_error turns an error reply into Api or Http depending on
  // its body. A 404 thus counts as a missing signature while a 503 does not. Network errors and
  // cancellation fall through to false.
  if (const auto* http = error.get<err::Http>()) return http->status < 500;
  if (const auto* api = error.get<err::Api>()) return api->status < 500;
  return error.is(LauncherError::Kind::BadResponse);
}

}  // namespace

Result<TrustedKey> trusted_key_from_text(std::string_view text) {
  if (text.empty()) return TrustedKey{};
  auto key = signing::parse_public_key(text);
  if (!key)
    return std::unexpected(LauncherError::other(
        "Ключ проверки подписей (trusted_key) записан неверно: нужен base64 32 байт открытого ключа Ed25519"));
  return TrustedKey{*key};
}

Result<url::Url> signature_address(const ApiClient& client, std::string_view link) {
  auto address = client.url(link);
  if (!address) return std::unexpected(address.error());
  std::string href = address->href();
  // The suffix belongs at the end of the path, so positions are counted back from the end of the
  // text. For "m?v=2#top" the fragment takes 3 + 1 characters and is cut first, then ".sig" goes
  // in 3 + 1 before the new end, giving "m.sig?v=2". Each extra 1 is the "#" or "?" itself.
  std::size_t tail = 0;
  if (address->fragment()) tail += address->fragment()->size() + 1;
  href.resize(href.size() - tail);
  const std::size_t query = address->query() ? address->query()->size() + 1 : 0;
  href.insert(href.size() - query, signing::kSignatureSuffix);
  return client.url(href);
}

VoidResult check_document_signature(const ApiClient& client, std::string_view link, std::string_view body,
                                    const TrustedKey& trusted) {
  if (!trusted) return {};
  auto address = signature_address(client, link);
  if (!address) return std::unexpected(address.error());
  auto signature = fetch_body(client, *address);
  if (!signature) {
    if (signature_missing(signature.error())) return std::unexpected(not_signed(link, true));
    return std::unexpected(signature.error());
  }
  if (!signing::verify(*trusted, body, *signature)) return std::unexpected(not_signed(link, false));
  return {};
}

VoidResult check_release_signature(const LauncherInfo& release, const TrustedKey& trusted) {
  if (!trusted) return {};
  if (signing::verify(*trusted, signing::release_message(release.latest, release.sha256), release.signature))
    return {};
  return std::unexpected(LauncherError::other("Обновление лаунчера " + release.latest +
                                              " не подписано проектом: подпись отсутствует или неверна"));
}

}  // namespace velmora::api
