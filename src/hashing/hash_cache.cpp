// Cache keys, the digest cache in memory and its file "hashcache.json".
#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cstdlib>
#include <utility>

#include "config/config.h"
#include "hashing/hashing.h"
#include "text/text.h"
#include "json/json.h"
#include "logging/logging.h"
#include "platform/platform.h"

namespace velmora {

namespace json {

// The fields of an entry, whether its texts are strings or views.
template <class E>
Fields<E> entry_fields() {
  return {required("size", &E::size), required("mtime", &E::mtime), required("sha256", &E::sha256)};
}

template <>
struct Record<CacheEntry> {
  static const Fields<CacheEntry>& fields() {
    static const Fields<CacheEntry> f = entry_fields<CacheEntry>();
    return f;
  }
};

// The file as HashCache::load reads it: the same rules, the texts left in
// place (see read_in_place), the entries straight into the table.
struct EntryInPlace {
  std::uint64_t size = 0;
  std::string_view mtime;
  std::string_view sha256;
};

struct FileInPlace {
  std::uint32_t version = 0;
  CacheTable entries;
};

template <>
struct Record<EntryInPlace> {
  static const Fields<EntryInPlace>& fields() {
    static const Fields<EntryInPlace> f = entry_fields<EntryInPlace>();
    return f;
  }
};

// An object of cache key -> entry; a key given twice rejects it, as in
// every object.
Expected<void> read_entries(Reader& r, CacheTable& out) {
  const std::size_t start = r.offset();
  return detail::read_object(r, "an object", [&](std::string_view key) -> Expected<void> {
    const std::string_view name = r.keep(key);
    EntryInPlace entry;
    if (auto v = read_value(r, entry); !v) return std::unexpected(detail::key_context(name, v.error()));
    if (out.size() == 0) out.reserve(detail::likely_count(r, start, sizeof(CacheTable::Entry)));
    if (!out.insert({name, entry.size, entry.mtime, entry.sha256})) return std::unexpected(detail::duplicate_key(name));
    return {};
  });
}

template <>
struct Record<FileInPlace> {
  // Read only: the file is written from a CacheFile.
  static const Fields<FileInPlace>& fields() {
    static const Fields<FileInPlace> f = {
        required("version", &FileInPlace::version),
        Field<FileInPlace>{"entries", true, [](Reader& r, FileInPlace& file) { return read_entries(r, file.entries); },
                           {}},
    };
    return f;
  }
};

template <>
struct Record<CacheFile> {
  // Read only: the file is written by cache_text.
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

// The text of a cache file, written in one pass: compact JSON, "version"
// then "entries", in each entry "size", "mtime" and "sha256". The members of
// "entries" come in the order of their keys, so that the same entries give
// the same text however the cache was filled (a cache read and saved again
// is written unchanged). The keys come from one table, so they are unique
// and each member is simply appended.
Result<std::string> cache_text(std::uint32_t version, std::vector<const CacheTable::Entry*> entries) {
  std::sort(entries.begin(), entries.end(), [](const auto* a, const auto* b) { return a->key < b->key; });
  std::size_t size = 64;
  for (const CacheTable::Entry* entry : entries)
    size += entry->key.size() + entry->mtime.size() + entry->sha256.size() + 64;
  std::string out;
  out.reserve(size);
  out.append(R"({"version":)");
  json::append_number(out, version);
  out.append(R"(,"entries":{)");
  for (const CacheTable::Entry* entry : entries) {
    if (entry != entries.front()) out.push_back(',');
    json::Expected<void> written = json::append_string(out, entry->key);
    out.append(R"(:{"size":)");
    json::append_number(out, entry->size);
    out.append(R"(,"mtime":)");
    if (written) written = json::append_string(out, entry->mtime);
    out.append(R"(,"sha256":)");
    if (written) written = json::append_string(out, entry->sha256);
    if (!written) return std::unexpected(LauncherError::other(written.error()));
    out.push_back('}');
  }
  out.append("}}");
  return out;
}

std::vector<const CacheTable::Entry*> entries_of(const CacheTable& table) {
  std::vector<const CacheTable::Entry*> out;
  out.reserve(table.size());
  for (const CacheTable::Entry& entry : table.entries()) out.push_back(&entry);
  return out;
}

}  // namespace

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
  std::vector<CacheTable::Entry> views;
  views.reserve(file.entries.size());
  for (const auto& [key, entry] : file.entries) views.push_back({key, entry.size, entry.mtime, entry.sha256});
  std::vector<const CacheTable::Entry*> entries;
  entries.reserve(views.size());
  for (const CacheTable::Entry& view : views) entries.push_back(&view);
  return cache_text(file.version, std::move(entries));
}

fs::path hash_cache_path() { return data_dir() / kHashCacheFileName; }

// ---- The table --------------------------------------------------------------

namespace {

std::size_t hash_of(std::string_view key) { return std::hash<std::string_view>{}(key); }
// The bits of a hash an index slot keeps.
std::uint32_t slot_bits(std::size_t hash) { return static_cast<std::uint32_t>(hash >> 32) | 1u; }

}  // namespace

std::size_t CacheTable::slot_of(std::string_view key, std::size_t hash) const {
  const std::size_t mask = slots_.size() - 1;
  const std::uint32_t bits = slot_bits(hash);
  for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
    const Slot& slot = slots_[i];
    if (slot.entry == 0 || (slot.hash == bits && entries_[slot.entry - 1].key == key)) return i;
  }
}

void CacheTable::rebuild(std::size_t slots) {
  slots_.assign(slots, Slot{});
  for (std::size_t n = 0; n < entries_.size(); ++n) {
    const std::size_t hash = hash_of(entries_[n].key);
    slots_[slot_of(entries_[n].key, hash)] = Slot{static_cast<std::uint32_t>(n + 1), slot_bits(hash)};
  }
}

const CacheTable::Entry* CacheTable::find(std::string_view key) const {
  if (slots_.empty()) return nullptr;
  const Slot& slot = slots_[slot_of(key, hash_of(key))];
  return slot.entry == 0 ? nullptr : &entries_[slot.entry - 1];
}

CacheTable::Entry* CacheTable::find(std::string_view key) {
  return const_cast<Entry*>(std::as_const(*this).find(key));
}

bool CacheTable::insert(const Entry& entry) {
  // At most half the slots in use keeps the probes short.
  if (2 * (entries_.size() + 1) > slots_.size()) rebuild(std::max<std::size_t>(64, 2 * slots_.size()));
  const std::size_t hash = hash_of(entry.key);
  Slot& slot = slots_[slot_of(entry.key, hash)];
  if (slot.entry != 0) return false;
  entries_.push_back(entry);
  slot = Slot{static_cast<std::uint32_t>(entries_.size()), slot_bits(hash)};
  return true;
}

void CacheTable::assign(const Entry& entry) {
  if (!insert(entry)) entries_[slots_[slot_of(entry.key, hash_of(entry.key))].entry - 1] = entry;
}

void CacheTable::reserve(std::size_t count) {
  entries_.reserve(count);
  if (const std::size_t slots = std::bit_ceil(2 * count + 2); slots > slots_.size()) rebuild(slots);
}

void CacheTable::relocate_texts(const std::function<void(Entry&)>& relocate) {
  for (Entry& entry : entries_) relocate(entry);
}

void CacheTable::erase_if(const std::function<bool(const Entry&)>& drop) {
  if (std::erase_if(entries_, drop) != 0) rebuild(slots_.size());
}

// ---- The cache ---------------------------------------------------------------

HashCache HashCache::load(const fs::path& path) {
  HashCache cache;
  cache.path_ = path;
  // Viewed in place and decoded in place: the entries' texts stay in the
  // mapped file, which the cache keeps.
  auto text = platform::FileView::open(path);
  if (!text) return cache;
  std::deque<std::string> texts;
  auto file = json::read_in_place<json::FileInPlace>(text->text(), texts);
  if (!file || file->version != kHashCacheVersion) return cache;
  cache.file_ = std::move(*text);
  cache.texts_ = std::move(texts);
  cache.entries_ = std::move(file->entries);
  return cache;
}

std::optional<CacheEntry> HashCache::find(std::string_view key) const {
  const CacheTable::Entry* entry = entries_.find(key);
  if (entry == nullptr) return std::nullopt;
  return CacheEntry{entry->size, std::string(entry->mtime), std::string(entry->sha256)};
}

const CacheTable::Entry* HashCache::find_current(std::string_view key, const FileInfo& info) {
  CacheTable::Entry* entry = entries_.find(key);
  if (entry == nullptr || entry->size != info.size) return nullptr;
  if (entry->mtime != MtimeText(info.mtime_ns).view()) return nullptr;
  entry->seen = true;
  return entry;
}

std::optional<std::string> HashCache::lookup(const fs::path& path, const FileInfo& info) {
  if (const CacheTable::Entry* entry = find_current(cache_key(path), info)) return std::string(entry->sha256);
  return std::nullopt;
}

std::optional<std::string_view> HashCache::lookup_key(const std::string& key, const FileInfo& info) {
  if (const CacheTable::Entry* entry = find_current(key, info)) return entry->sha256;
  return std::nullopt;
}

void HashCache::store(std::string_view key, const FileInfo& info, std::string_view sha256) {
  // The three texts in one kept string.
  const MtimeText mtime(info.mtime_ns);
  std::string& texts = texts_.emplace_back();
  texts.reserve(key.size() + mtime.view().size() + sha256.size());
  texts.append(key).append(mtime.view()).append(sha256);
  const std::string_view all = texts;
  entries_.assign({all.substr(0, key.size()), info.size, all.substr(key.size(), mtime.view().size()),
                   all.substr(key.size() + mtime.view().size())});
  dirty_ = true;
}

VoidResult HashCache::record(const fs::path& path, std::string_view sha256) {
  auto info = file_info(path);
  if (!info) return std::unexpected(std::move(info.error()));
  if (!*info) return {};
  store(cache_key(path), **info, normalize_digest(sha256));
  return {};
}

void HashCache::release_file() {
  if (file_.text().data() == nullptr) return;
  // Every entry's texts, one after another in one string of a fresh store
  // (which stays where it is when the store itself is moved); the index
  // does not change.
  std::size_t size = 0;
  for (const CacheTable::Entry& entry : entries_.entries())
    size += entry.key.size() + entry.mtime.size() + entry.sha256.size();
  std::deque<std::string> texts;
  std::string& all = texts.emplace_back();
  all.reserve(size);
  // Reserved in full: the string never moves while it is filled.
  auto copy = [&all](std::string_view text) {
    const std::size_t at = all.size();
    all.append(text);
    return std::string_view(all).substr(at);
  };
  entries_.relocate_texts([&copy](CacheTable::Entry& entry) {
    entry.key = copy(entry.key);
    entry.mtime = copy(entry.mtime);
    entry.sha256 = copy(entry.sha256);
  });
  texts_ = std::move(texts);
  file_ = platform::FileView();
}

VoidResult HashCache::save() {
  if (!path_ || !dirty_) return {};
  entries_.erase_if([](const CacheTable::Entry& entry) {
    return !entry.seen && !platform::metadata(platform::path_from_utf8(entry.key)).has_value();
  });
  auto text = cache_text(kHashCacheVersion, entries_of(entries_));
  if (!text) return std::unexpected(std::move(text.error()));
  // Windows does not replace a file while it is mapped.
  release_file();
  if (auto written = write_atomic(*path_, *text); !written) return written;
  dirty_ = false;
  return {};
}

void HashCache::save_at_end_of_task() {
  auto saved = save();
  if (saved || save_failure_logged_) return;
  save_failure_logged_ = true;
  logging::warn(logging::target::kHashing, "cannot save the digest cache: " + saved.error().text() +
                                               "; the next check reads every file again");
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
    if (const CacheTable::Entry* hit = cache.find_current(key, info)) {
      progress.add(info.size);
      return std::string(hit->sha256);
    }
  }

  auto digest = file_sha256(
      path, [&progress](std::uint64_t n) { progress.add(n); }, [&progress] { return progress.check_cancelled(); });
  if (!digest) return std::unexpected(std::move(digest.error()));

  auto after = file_info(path);
  if (!after) return std::unexpected(std::move(after.error()));
  if (*after && **after == info && digest->bytes == info.size) cache.store(key, info, digest->hex);
  return std::move(digest->hex);
}

}  // namespace velmora
