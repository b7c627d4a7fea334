/*
 * Creates a signing key, writes its PEM text to a new file and hands back only the public key's
 * text; the reader turns such a file into a key again.
 */
#include "publish/keys.h"

#include "platform/platform.h"

namespace velmora::publish {

Expected<std::string> write_new_key(const fs::path& path) {
  const signing::SigningKey key = signing::SigningKey::generate();
  auto file = platform::File::open(path, platform::File::Mode::CreatePrivate);
  // This return comes before `fail` exists, so a file already at `path` is not removed when the
  // open is refused.
  if (!file)
    return std::unexpected("cannot create " + platform::path_text(path) + ": " + platform::describe_error(file.error()));
  // A key file cut short is no key: it goes.
  auto fail = [&path](std::error_code ec) {
    (void)platform::remove_file(path);
    return std::unexpected("cannot write " + platform::path_text(path) + ": " + platform::describe_error(ec));
  };
  const std::string pem = key.pem();
  if (auto ec = file->write_all(pem)) return fail(ec);
  if (auto ec = file->flush_to_disk()) return fail(ec);
  // An error that shows up only at close still removes the file, so the caller gets a public key
  // only after write, flush and close succeeded.
  if (auto ec = file->close()) return fail(ec);
  return signing::public_key_text(key.public_key());
}

Expected<signing::SigningKey> read_signing_key(const fs::path& path) {
  auto text = platform::read_file(path);
  if (!text)
    return std::unexpected("cannot read " + platform::path_text(path) + ": " + platform::describe_error(text.error()));
  auto key = signing::SigningKey::from_pem(*text);
  if (!key) return std::unexpected(platform::path_text(path) + ": " + key.error());
  return std::move(*key);
}

}  // namespace velmora::publish
