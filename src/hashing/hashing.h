// SHA-256 digests of files on disk and the persistent digest cache
// "hashcache.json".
//
// Digests travel as text: 64 lower-case hexadecimal characters. The cache
// lets a repeated check of a large game folder read only the files whose size
// or last-write time changed since their digest was taken; an unchanged file
// costs one metadata query.
//
// Threads: file_sha256, file_matches, file_info and cache_key touch no shared
// state and may run on any thread, several at once. A HashCache belongs to
// the task that loaded it and is not synchronised: one thread at a time (the
// full installation puts it behind a lock of its own).
#pragma once

#include <cstdint>
#include <deque>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "error/launcher_error.h"
#include "hashing/sha256.h"
#include "platform/platform.h"
#include "task/task.h"

namespace velmora {

namespace fs = std::filesystem;

// Files are read in chunks of this many bytes through one buffer.
inline constexpr std::size_t kHashChunkSize = 262'144;
// The cache file's name inside the data folder.
inline constexpr std::string_view kHashCacheFileName = "hashcache.json";
// The only cache file format version that is read and written.
inline constexpr std::uint32_t kHashCacheVersion = 1;

// Size and last-write time of a regular file.
struct FileInfo {
  std::uint64_t size = 0;
  // Last-write time in nanoseconds since 1970-01-01 00:00:00 UTC; 0 for a
  // time before 1970. 128 bits hold every time a file system can record
  // (64 bits of nanoseconds end in the year 2554).
  unsigned __int128 mtime_ns = 0;
  friend bool operator==(const FileInfo&, const FileInfo&) = default;
};

// A computed digest and the number of bytes it covers.
struct Digest {
  std::string hex;  // 64 lower-case hexadecimal characters
  std::uint64_t bytes = 0;
};

// Called with the length of each chunk just read.
using BytesCallback = std::function<void(std::uint64_t)>;
// Called before each read; an error (normally Cancelled) stops the digest.
using CheckCallback = std::function<VoidResult()>;

// The digest of a file, read in kHashChunkSize chunks. Either callback may be
// empty. Errors: an open failure through LauncherError::from_io; a read
// failure as Other "Ошибка чтения: {error} ({path})"; an error of `check`
// unchanged, except that an Other error gets " ({path})" appended.
Result<Digest> file_sha256(const fs::path& path, const BytesCallback& on_bytes = {},
                           const CheckCallback& check = {});

// Whether the file has `expected_size` bytes (when given) and the digest that
// `expected_sha256` spells (blanks around it and upper-case letters allowed).
// A size mismatch answers false without comparing digests.
Result<bool> file_matches(const fs::path& path, std::optional<std::uint64_t> expected_size,
                          std::string_view expected_sha256);

// Size and last-write time of `path` (links followed). A missing path is
// none; a folder or other non-file is Other "«{path}» — это папка, а не файл";
// any other failure goes through LauncherError::from_io.
Result<std::optional<FileInfo>> file_info(const fs::path& path);
// file_info's answer for metadata the caller took itself (through a
// platform::Folder, say); `path` gives the file's path, asked for only when
// an error must name it.
Result<std::optional<FileInfo>> file_info_of(const platform::SysResult<platform::Metadata>& meta,
                                             const std::function<fs::path()>& path);

// FileInfo::mtime_ns of a time given as whole seconds since 1970-01-01
// 00:00:00 UTC (negative before) and nanoseconds into that second
// (0 to 999'999'999): exact for every such time, 0 before 1970.
unsigned __int128 nanoseconds_since_1970(std::int64_t seconds, std::uint32_t nanoseconds);

// A digest text as it is compared and stored: blanks trimmed at both ends,
// ASCII letters lower-cased.
std::string normalize_digest(std::string_view text);
// Whether normalize_digest(text) equals `digest`, without building it.
bool digest_text_equals(std::string_view text, std::string_view digest);
// Whether normalize_digest(text) is a digest text (64 lower-case hexadecimal
// characters), without building it.
bool is_digest_text(std::string_view text);


// The cache key of a path: its full path as text (invalid Unicode replaced
// by U+FFFD) so that relative and absolute forms share one key. Where the
// file system ignores letter case (Windows) the text is also lower-cased by
// the full Unicode rules, so that forms that differ in case share one key;
// where it does not (Linux), "A.pak" and "a.pak" are two files and keep two
// keys, and a saved entry can still be found on disk by its key.
std::string cache_key(const fs::path& path);
// The same with the case rule chosen by the caller.
std::string cache_key(const fs::path& path, bool fold_case);

// The cache keys of many files below one folder, for a check that looks at
// every file of a folder tree: the folder's part of the key is worked out
// once, and each file's key is built in one buffer that is reused, so that
// no path is taken apart or put together per file.
class CacheKeys {
 public:
  explicit CacheKeys(const fs::path& folder);
  // With the case rule chosen by the caller, as cache_key(path, fold_case).
  CacheKeys(const fs::path& folder, bool fold_case);
  // cache_key(folder / rel) (with the chosen case rule) for `rel`, a relative path of plain names
  // separated by "/" (one that overlay::safe_relative_path accepts). The
  // text stays valid until the next call.
  const std::string& below(std::string_view rel);

 private:
  bool fold_case_;
  std::string folder_;  // the folder's key
  std::string key_;
};

// ---- The cache file ---------------------------------------------------------

// One remembered digest.
struct CacheEntry {
  std::uint64_t size = 0;
  std::string mtime;   // FileInfo::mtime_ns as decimal text; compared as text
  std::string sha256;  // lower-case hexadecimal
  friend bool operator==(const CacheEntry&, const CacheEntry&) = default;
};

// The whole of "hashcache.json".
struct CacheFile {
  std::uint32_t version = kHashCacheVersion;
  std::unordered_map<std::string, CacheEntry> entries;  // cache key -> entry, in no particular order
  friend bool operator==(const CacheFile&, const CacheFile&) = default;
};

// The cache file that a text holds, by the strict JSON rules, whatever its
// version. The error is the JSON reader's description.
std::expected<CacheFile, std::string> parse_cache_file(std::string_view text);
// The text of a cache file as save() writes it: compact JSON.
Result<std::string> serialize_cache_file(const CacheFile& file);

// data_dir() joined with "hashcache.json".
fs::path hash_cache_path();

// The entries of a HashCache by cache key: one flat array of entries and an
// open-addressing index over it, so that a cache of many thousand files is
// filled and searched without an allocation or a pointer to follow per
// entry. The texts are views: the table owns none of them.
class CacheTable {
 public:
  struct Entry {
    std::string_view key;
    std::uint64_t size = 0;
    std::string_view mtime;
    std::string_view sha256;
    // Found to describe its file as it is by a lookup of this task: the
    // file existed moments ago, so the save need not look for it again.
    bool seen = false;
  };

  const Entry* find(std::string_view key) const;
  Entry* find(std::string_view key);
  // Adds `entry`; false, and nothing changes, when its key is there already.
  bool insert(const Entry& entry);
  // Adds `entry`, or replaces the one with its key.
  void assign(const Entry& entry);
  // Drops the entries for which `drop` answers true.
  void erase_if(const std::function<bool(const Entry&)>& drop);
  // Room for `count` entries in all, so that filling it does not grow it
  // step by step.
  void reserve(std::size_t count);
  // Lets `relocate` point each entry's texts at a copy of the same texts
  // elsewhere; the keys keep their places in the index.
  void relocate_texts(const std::function<void(Entry&)>& relocate);

  std::size_t size() const { return entries_.size(); }
  const std::vector<Entry>& entries() const { return entries_; }

 private:
  // One place of the index: 0 when free, else 1 + the entry's index, with
  // bits of the key's hash that spare most key comparisons.
  struct Slot {
    std::uint32_t entry = 0;
    std::uint32_t hash = 0;
  };
  // The slot that holds `key`, or the free slot where it belongs.
  std::size_t slot_of(std::string_view key, std::size_t hash) const;
  void rebuild(std::size_t slots);

  std::vector<Entry> entries_;
  std::vector<Slot> slots_;
};

class HashCache;

// The digest of `path`, from the cache when its size and last-write time are
// unchanged (then the file is not opened and `progress` advances by its size
// at once), otherwise by reading it (progress per chunk, cancellation through
// progress.check_cancelled before each chunk). `force` skips the lookup but
// still stores the fresh digest. A file that changed while it was read is not
// stored. None when the file does not exist.
Result<std::optional<std::string>> hash_with_cache(HashCache& cache, const fs::path& path, bool force,
                                                   ProgressSink& progress);
// The same for a file whose size and last-write time the caller has just
// taken with file_info (a check that looks at the size first then queries
// the metadata once, not twice). The lookup and the storing behave as above
// with `info` as the file's state before reading; a file that is gone by
// the time it is read is the open error of file_sha256.
Result<std::string> hash_with_cache(HashCache& cache, const fs::path& path, const FileInfo& info, bool force,
                                    ProgressSink& progress);

// Digests in memory, owned by one task: loaded at its start, saved once at
// its end (also after an error or a cancellation).
class HashCache {
 public:
  // An empty cache without a file: save() never writes it.
  HashCache() = default;

  // Reads the cache file at `path`. Never fails: an unreadable, malformed or
  // foreign-version file gives an empty cache (which the next save replaces).
  static HashCache load(const fs::path& path);

  HashCache(HashCache&&) = default;
  HashCache& operator=(HashCache&&) = default;
  // The entries are views of the file or of texts_, which a copy would not
  // share.
  HashCache(const HashCache&) = delete;
  HashCache& operator=(const HashCache&) = delete;

  // A copy of the entry stored under a cache key, if any.
  std::optional<CacheEntry> find(std::string_view key) const;
  // The remembered digest of `path` when the entry's size equals info.size
  // and its time text equals info.mtime_ns in decimal (`info` being the
  // file's metadata just taken, the entry is then known to name a file that
  // exists: save() does not look for it again).
  std::optional<std::string> lookup(const fs::path& path, const FileInfo& info);
  // The same for a cache key the caller built (see CacheKeys); the text
  // stays valid until the cache changes.
  std::optional<std::string_view> lookup_key(const std::string& key, const FileInfo& info);

  // Remembers that the file at `path`, as it is now, has `sha256` (after a
  // download or an unpack wrote it). Nothing happens when the file is absent.
  VoidResult record(const fs::path& path, std::string_view sha256);

  // Writes the cache file through write_atomic when something changed since
  // the load or the last save; first drops the entries whose key, taken as a
  // path, no longer yields metadata, leaving out of that look the entries a
  // lookup of this task found current (their files were there moments ago;
  // one that has gone since goes at a later save, and no lookup can match
  // it meanwhile). A cache without a file does nothing.
  VoidResult save();
  // save() at the end of a task, which goes on (or ends) the same whether
  // the cache was saved or not. A failure is not returned but logged as a
  // warning, "cannot save the digest cache: {error}; the next check reads
  // every file again", once per cache (a task that saves twice warns once):
  // a data folder that cannot be written costs every later check a full
  // read of the folder, and the log is where that shows.
  void save_at_end_of_task();

  bool dirty() const { return dirty_; }
  std::size_t size() const { return entries_.size(); }
  const std::optional<fs::path>& path() const { return path_; }

 private:
  friend Result<std::string> hash_with_cache(HashCache&, const fs::path&, const FileInfo&, bool, ProgressSink&);

  // The entry under `key` when it describes the file as `info` does; marked
  // seen.
  const CacheTable::Entry* find_current(std::string_view key, const FileInfo& info);
  void store(std::string_view key, const FileInfo& info, std::string_view sha256);
  // Copies the entries' texts out of the loaded file into one string of
  // their own and closes the file, so that the file can be replaced.
  void release_file();

  std::optional<fs::path> path_;
  // The loaded file, which the loaded entries' texts point into.
  platform::FileView file_;
  // The texts of entries stored since (and of loaded texts written with
  // escapes); their places stay put as more are added.
  std::deque<std::string> texts_;
  CacheTable entries_;
  bool dirty_ = false;
  bool save_failure_logged_ = false;
};

}  // namespace velmora
