// Streaming SHA-256 of files, file metadata and digest text rules.
#include <array>
#include <cstring>
#include <memory>
#include <span>

#include "hashing/hashing.h"
#include "text/text.h"
#include "logging/logging.h"
#include "platform/platform.h"

namespace velmora {

namespace {

std::string to_hex(std::span<const unsigned char> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out(bytes.size() * 2, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    out[2 * i] = kDigits[bytes[i] >> 4];
    out[2 * i + 1] = kDigits[bytes[i] & 0x0f];
  }
  return out;
}

// Reads the whole file into the digest. Errors come back without the path.
Result<Digest> digest_file(const fs::path& path, const BytesCallback& on_bytes, const CheckCallback& check) {
  auto file = platform::File::open(path, platform::File::Mode::Read);
  if (!file) return std::unexpected(LauncherError::from_io(path, file.error()));

  Sha256 sha;

  // Uninitialised on purpose: every byte used was just read into it.
  auto buffer = std::make_unique_for_overwrite<std::byte[]>(kHashChunkSize);
  const std::span<std::byte> chunk(buffer.get(), kHashChunkSize);
  std::uint64_t total = 0;
  for (;;) {
    if (check) {
      if (auto ok = check(); !ok) return std::unexpected(std::move(ok.error()));
    }
    auto n = file->read(chunk);  // repeats reads interrupted by a signal
    if (!n) return std::unexpected(LauncherError::other("Ошибка чтения: " + platform::describe_error(n.error())));
    if (*n == 0) break;
    sha.update(chunk.first(*n));
    total += *n;
    if (on_bytes) on_bytes(*n);
  }

  return Digest{sha.finish(), total};
}


}  // namespace

std::string Sha256::finish() { return to_hex(finish_bytes()); }

Result<Digest> file_sha256(const fs::path& path, const BytesCallback& on_bytes, const CheckCallback& check) {
  auto digest = digest_file(path, on_bytes, check);
  if (!digest) {
    if (const auto* other = digest.error().get<err::Other>())
      return std::unexpected(LauncherError::other(other->message + " (" + platform::path_text(path) + ")"));
  }
  return digest;
}

unsigned __int128 nanoseconds_since_1970(std::int64_t seconds, std::uint32_t nanoseconds) {
  if (seconds < 0) return 0;
  // Below 2^63 * 10^9 + 10^9 < 2^93: no overflow.
  return static_cast<unsigned __int128>(seconds) * 1'000'000'000u + nanoseconds;
}

std::string normalize_digest(std::string_view text) {
  std::string out(text::trim_white_space(text));
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

namespace {

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Hexadecimal digits of either case.
struct HexDigits {
  bool is[256] = {};
  constexpr HexDigits() {
    for (char c : std::string_view("0123456789abcdefABCDEF")) is[static_cast<unsigned char>(c)] = true;
  }
};
constexpr HexDigits kHexDigits;

}  // namespace

namespace {

// Eight bytes with the ASCII capitals among them lower-cased, all at once:
// a byte's high bit after each addition tells whether its low seven bits
// reach 'A', and whether they pass 'Z' (no carry crosses a byte).
std::uint64_t ascii_lower8(std::uint64_t x) {
  constexpr std::uint64_t kOnes = 0x0101010101010101u;
  constexpr std::uint64_t kHighs = kOnes * 0x80;
  const std::uint64_t low = x & ~kHighs;
  const std::uint64_t from_a = low + kOnes * (0x80 - 'A');
  const std::uint64_t past_z = low + kOnes * (0x80 - 'Z' - 1);
  const std::uint64_t capitals = from_a & ~past_z & ~x & kHighs;
  return x | (capitals >> 2);  // 0x80 >> 2 is the case bit 0x20
}

}  // namespace

bool digest_text_equals(std::string_view text, std::string_view digest) {
  const std::string_view trimmed = text::trim_white_space(text);
  if (trimmed.size() != digest.size()) return false;
  // No early exit: a plain loop over all characters runs faster than one
  // that branches at each.
  std::uint64_t differ = 0;
  std::size_t i = 0;
  for (; i + 8 <= trimmed.size(); i += 8) {
    std::uint64_t a, b;
    std::memcpy(&a, trimmed.data() + i, 8);
    std::memcpy(&b, digest.data() + i, 8);
    differ |= ascii_lower8(a) ^ b;
  }
  for (; i < trimmed.size(); ++i) differ |= static_cast<unsigned char>(ascii_lower(trimmed[i]) ^ digest[i]);
  return differ == 0;
}

bool is_digest_text(std::string_view text) {
  const std::string_view trimmed = text.size() == 64 ? text : text::trim_white_space(text);
  if (trimmed.size() != 64) return false;
  bool hex = true;
  for (char c : trimmed) hex &= kHexDigits.is[static_cast<unsigned char>(c)];
  return hex;
}

Result<bool> file_matches(const fs::path& path, std::optional<std::uint64_t> expected_size,
                          std::string_view expected_sha256) {
  auto digest = file_sha256(path);
  if (!digest) return std::unexpected(std::move(digest.error()));
  if (expected_size && *expected_size != digest->bytes) return false;
  return digest->hex == normalize_digest(expected_sha256);
}

Result<std::optional<FileInfo>> file_info(const fs::path& path) {
  return file_info_of(platform::metadata(path), [&path] { return path; });
}

Result<std::optional<FileInfo>> file_info_of(const platform::SysResult<platform::Metadata>& meta,
                                             const std::function<fs::path()>& path) {
  if (!meta) {
    if (platform::is_not_found(meta.error())) return std::nullopt;
    return std::unexpected(LauncherError::from_io(path(), meta.error()));
  }
  if (!meta->is_file)
    return std::unexpected(LauncherError::other("«" + platform::path_text(path()) + "» — это папка, а не файл"));
  return FileInfo{meta->size, nanoseconds_since_1970(meta->modified.seconds, meta->modified.nanoseconds)};
}

}  // namespace velmora
