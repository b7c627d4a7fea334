// The operator's signing key on disk: a new one written for
// `velmora-publish keygen`, and the one `--signing-key` names read back.
//
// The file is the PEM form of signing/signing.h, the one `openssl genpkey
// -algorithm ed25519` writes, so either tool may make it. A new key file is
// never written over an existing file, and only its owner may read it (mode
// 0600 on Linux).
#pragma once

#include <filesystem>
#include <string>

#include "publish/source.h"
#include "signing/signing.h"

namespace velmora::publish {

// Writes a new private key to `path` (refusing a path that exists) and
// gives its public key's text, for the launcher's build or settings.
[[nodiscard]] Expected<std::string> write_new_key(const fs::path& path);

// The private key in the PEM file at `path`.
[[nodiscard]] Expected<signing::SigningKey> read_signing_key(const fs::path& path);

}  // namespace velmora::publish
