// The signature checks of what the launcher fetches, when it trusts a key
// (signing/signing.h says what is signed and how).
//
// Without a trusted key nothing here sends a request or refuses anything:
// the launcher then takes the server's files as they come. With one, a
// manifest is used only after the detached signature beside it verified
// against its exact bytes, and a launcher release only when its record
// carries a valid signature of its version and digest. A refusal is an
// Other error whose text says the server's files are not signed by the
// project and names the file.
//
// Threads: the fetches block the caller's (background) thread, like every
// request; the rest is pure.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "api/client.h"
#include "api/records.h"
#include "error/launcher_error.h"
#include "signing/signing.h"

namespace velmora::api {

// The public key signatures are checked with; none: no checks.
using TrustedKey = std::optional<signing::PublicKey>;

// The key of its text (the base64 of 32 bytes), none for an empty text. A
// text that is no key is the Other error "Ключ проверки подписей
// (trusted_key) записан неверно: нужен base64 32 байт открытого ключа
// Ed25519", so that a mistyped key stops every task instead of turning the
// checks off.
[[nodiscard]] Result<TrustedKey> trusted_key_from_text(std::string_view text);

// The link of the signature of the document at `link`: the resolved
// address with ".sig" appended to its path, its query kept, its fragment
// dropped.
[[nodiscard]] Result<url::Url> signature_address(const ApiClient& client, std::string_view link);

// Nothing without a key. With one: fetches the signature of `link`
// (signature_address) and checks it against `body`, the document's exact
// bytes. A signature the server does not have (an error reply below 500)
// or that does not verify is refused ("Файлы сервера не подписаны
// проектом: у «{link}» нет подписи" / "…: подпись «{link}» неверна");
// a network failure, a server error 500 and above and Cancelled come back
// as they are.
[[nodiscard]] VoidResult check_document_signature(const ApiClient& client, std::string_view link, std::string_view body,
                                                  const TrustedKey& trusted);

// Nothing without a key. With one, the release must carry a signature of
// signing::release_message(latest, sha256) by it; otherwise "Обновление
// лаунчера {latest} не подписано проектом: подпись отсутствует или неверна".
[[nodiscard]] VoidResult check_release_signature(const LauncherInfo& release, const TrustedKey& trusted);

}  // namespace velmora::api
