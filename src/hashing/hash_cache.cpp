// Cache keys, the digest cache in memory and its file "hashcache.json".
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

// The decimal text of a time, without allocating.
struct MtimeText {
  explicit MtimeText(unsigned __int128 ns) { end = text::write_decimal(digits.data(), ns); }
  std::string_view view() const { return {digits.data(), static_cast<std::size_t>(end - digits.data())}; }
  std::array<char, text::kMaxU128Digits> digits;
  char* end;
};

}  // namespace

std::string cache_key(const fs::path& path, bool fold_case) {
  std::string text = text::replace_invalid_utf8(platform::full_path_text(path));
  return fold_case ? text::fold_case(text) : text;
}

std::string cache_key(const fs::path& path) { return cache_key(path, platform::file_names_ignore_case()); }

// The key of folder / rel is the folder's key, a separator and rel: making
// the joined path absolute and normal changes only the folder's part (rel
// has no "." or ".." to resolve), U+FFFD replaces ill-formed bytes within
// each part alone (a separator is never part of a sequence), and
// lower-casing never looks across a separator.
CacheKeys::CacheKeys(const fs::path& folder) : CacheKeys(folder, platform::file_names_ignore_case()) {}

// An empty folder joined with rel is rel alone, found in the current folder.
CacheKeys::CacheKeys(const fs::path& folder, bool fold_case)
    : fold_case_(fold_case), folder_(cache_key(folder.empty() ? fs::path(".") : folder, fold_case)) {}

const std::string& CacheKeys::below(std::string_view rel) {
  key_ = folder_;
  if (fold_case_) platform::append_relative_text(key_, text::fold_case(rel));
  else platform::append_relative_text(key_, rel);
  return key_;
}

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
  // Viewed in place: a large cache is decoded without first copying it.
  auto text = platform::FileView::open(path);
  if (!text) return cache;
  auto file = parse_cache_file(text->text());
  if (!file || file->version != kHashCacheVersion) return cache;
  cache.entries_ = std::move(file->entries);
  return cache;
}

const CacheEntry* HashCache::find(const std::string& key) const {
  auto it = entries_.find(key);
  return it == entries_.end() ? nullptr : &it->second;
}

const CacheEntry* HashCache::find_current(const std::string& key, const FileInfo& info) const {
  const CacheEntry* entry = find(key);
  if (entry == nullptr || entry->size != info.size) return nullptr;
  if (entry->mtime != MtimeText(info.mtime_ns).view()) return nullptr;
  return entry;
}

std::optional<std::string> HashCache::lookup(const fs::path& path, const FileInfo& info) const {
  if (const CacheEntry* entry = find_current(cache_key(path), info)) return entry->sha256;
  return std::nullopt;
}

std::optional<std::string_view> HashCache::lookup_key(const std::string& key, const FileInfo& info) const {
  if (const CacheEntry* entry = find_current(key, info)) return std::string_view(entry->sha256);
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
    if (const CacheEntry* hit = cache.find_current(key, info)) {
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
