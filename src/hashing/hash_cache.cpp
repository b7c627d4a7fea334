// Cache keys, the digest cache in memory and its file "hashcache.json".
#include <unistr.h>

#include <array>
#include <charconv>
#include <cstdlib>

#include "config/config.h"
#include "hashing/hashing.h"
#include "text/text.h"
#include "json/json.h"
#include "platform/platform.h"

namespace velmora {

namespace json {

template <>
struct Record<CacheEntry> {
  static const Fields<CacheEntry>& fields() {
    static const Fields<CacheEntry> f = {
        required("size", &CacheEntry::size),
        required("mtime", &CacheEntry::mtime),
        required("sha256", &CacheEntry::sha256),
    };
    return f;
  }
};

template <>
struct Record<CacheFile> {
  static const Fields<CacheFile>& fields() {
    static const Fields<CacheFile> f = {
        required("version", &CacheFile::version),
        required("entries", &CacheFile::entries),
    };
    return f;
  }
};

}  // namespace json

namespace {

const std::uint8_t* bytes_of(std::string_view text) { return reinterpret_cast<const std::uint8_t*>(text.data()); }

bool is_ascii(std::string_view text) {
  for (char c : text)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

// Replaces every ill-formed UTF-8 sequence with U+FFFD, one replacement per
// maximal ill-formed subpart (the Unicode standard's recommended practice).
// Well-formed text (nearly always) comes back without a copy.
std::string valid_utf8(std::string&& text) {
  if (is_ascii(text) || u8_check(bytes_of(text), text.size()) == nullptr) return std::move(text);
  std::string out;
  out.reserve(text.size() + 8);
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    if (lead < 0x80) {
      out += text[i++];
      continue;
    }
    // Continuation bytes expected after the lead, and the range of the
    // first one (the later ones are always 0x80..0xBF).
    std::size_t need = 0;
    unsigned char lo = 0x80, hi = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) need = 1;
    else if (lead == 0xE0) need = 2, lo = 0xA0;
    else if (lead == 0xED) need = 2, hi = 0x9F;
    else if (lead >= 0xE1 && lead <= 0xEF) need = 2;
    else if (lead == 0xF0) need = 3, lo = 0x90;
    else if (lead == 0xF4) need = 3, hi = 0x8F;
    else if (lead >= 0xF1 && lead <= 0xF3) need = 3;
    std::size_t len = 1;
    while (len <= need && i + len < text.size()) {
      const auto c = static_cast<unsigned char>(text[i + len]);
      if (c < lo || c > hi) break;
      lo = 0x80, hi = 0xBF;
      ++len;
    }
    if (need > 0 && len == need + 1) out.append(text, i, len);
    else out += "\xEF\xBF\xBD";
    i += len;
  }
  return out;
}

// The decimal text of a time, without allocating.
struct MtimeText {
  explicit MtimeText(unsigned __int128 ns) { end = text::write_decimal(digits.data(), ns); }
  std::string_view view() const { return {digits.data(), static_cast<std::size_t>(end - digits.data())}; }
  std::array<char, text::kMaxU128Digits> digits;
  char* end;
};

}  // namespace

std::string cache_key(const fs::path& path, bool fold_case) {
  std::string text = valid_utf8(platform::full_path_text(path));
  return fold_case ? text::fold_case(text) : text;
}

std::string cache_key(const fs::path& path) { return cache_key(path, platform::file_names_ignore_case()); }

std::expected<CacheFile, std::string> parse_cache_file(std::string_view text) { return json::read<CacheFile>(text); }

Result<std::string> serialize_cache_file(const CacheFile& file) {
  auto text = json::write(file);
  if (!text) return std::unexpected(LauncherError::other(text.error()));
  return std::move(*text);
}

fs::path hash_cache_path() { return data_dir() / kHashCacheFileName; }

HashCache HashCache::load(const fs::path& path) {
  HashCache cache;
  cache.path_ = path;
  auto text = platform::read_file(path);
  if (!text) return cache;
  auto file = parse_cache_file(*text);
  if (!file || file->version != kHashCacheVersion) return cache;
  cache.entries_ = std::move(file->entries);
  return cache;
}

const CacheEntry* HashCache::find(const std::string& key) const {
  auto it = entries_.find(key);
  return it == entries_.end() ? nullptr : &it->second;
}

const CacheEntry* HashCache::lookup_key(const std::string& key, const FileInfo& info) const {
  const CacheEntry* entry = find(key);
  if (entry == nullptr || entry->size != info.size) return nullptr;
  if (entry->mtime != MtimeText(info.mtime_ns).view()) return nullptr;
  return entry;
}

std::optional<std::string> HashCache::lookup(const fs::path& path, const FileInfo& info) const {
  if (const CacheEntry* entry = lookup_key(cache_key(path), info)) return entry->sha256;
  return std::nullopt;
}

void HashCache::store(std::string key, const FileInfo& info, std::string sha256) {
  entries_.insert_or_assign(std::move(key),
                            CacheEntry{info.size, std::string(MtimeText(info.mtime_ns).view()), std::move(sha256)});
  dirty_ = true;
}

VoidResult HashCache::record(const fs::path& path, std::string_view sha256) {
  auto info = file_info(path);
  if (!info) return std::unexpected(std::move(info.error()));
  if (!*info) return {};
  store(cache_key(path), **info, normalize_digest(sha256));
  return {};
}

VoidResult HashCache::save() {
  if (!path_ || !dirty_) return {};
  std::erase_if(entries_, [](const auto& entry) {
    return !platform::metadata(platform::path_from_utf8(entry.first)).has_value();
  });
  CacheFile file;
  file.entries = entries_;
  auto text = serialize_cache_file(file);
  if (!text) return std::unexpected(std::move(text.error()));
  if (auto written = write_atomic(*path_, *text); !written) return written;
  dirty_ = false;
  return {};
}

Result<std::optional<std::string>> hash_with_cache(HashCache& cache, const fs::path& path, bool force,
                                                   ProgressSink& progress) {
  auto before = file_info(path);
  if (!before) return std::unexpected(std::move(before.error()));
  if (!*before) return std::nullopt;
  return hash_with_cache(cache, path, **before, force, progress);
}

Result<std::string> hash_with_cache(HashCache& cache, const fs::path& path, const FileInfo& info, bool force,
                                    ProgressSink& progress) {
  std::string key = cache_key(path);
  if (!force) {
    if (const CacheEntry* hit = cache.lookup_key(key, info)) {
      progress.add(info.size);
      return hit->sha256;
    }
  }

  auto digest = file_sha256(
      path, [&progress](std::uint64_t n) { progress.add(n); }, [&progress] { return progress.check_cancelled(); });
  if (!digest) return std::unexpected(std::move(digest.error()));

  auto after = file_info(path);
  if (!after) return std::unexpected(std::move(after.error()));
  if (*after && **after == info && digest->bytes == info.size) cache.store(std::move(key), info, digest->hex);
  return std::move(digest->hex);
}

}  // namespace velmora
