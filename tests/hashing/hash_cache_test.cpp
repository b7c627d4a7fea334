#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "hashing/hashing.h"
#include "logging/logging.h"
#include "platform/platform.h"
#include "support/fixtures.h"
#include "text/text.h"

namespace velmora {
namespace {

using fixtures::read_file;
using fixtures::write_file;

const std::string kFakeSha(64, '0');

// A key as JSON text: Windows paths hold backslashes.
std::string json_escaped(const std::string& key) {
  std::string out;
  for (const char c : key) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  return out;
}

// A path written the Linux way as the system writes it: on Windows on drive
// C: ("c:" when `folded`), with "\\" between names.
std::string native(std::string posix, bool folded = false) {
#ifdef _WIN32
  std::replace(posix.begin(), posix.end(), '/', '\\');
  return (folded ? "c:" : "C:") + posix;
#else
  (void)folded;
  return posix;
#endif
}

class HashCacheTest : public ::testing::Test {
 protected:
  fixtures::TempDir dir;

  fs::path cache_file() const { return dir / "data" / "hashcache.json"; }

  fs::path make(const std::string& name, const std::string& content) {
    write_file(dir / name, content);
    return dir / name;
  }

  static std::string mtime_of(const fs::path& p) {
    char digits[text::kMaxU128Digits];
    return std::string(digits, text::write_decimal(digits, file_info(p).value().value().mtime_ns));
  }
  static std::uint64_t size_of(const fs::path& p) { return file_info(p).value().value().size; }
  static std::string sha_of(const fs::path& p) { return file_sha256(p).value().hex; }

  // New content of the same length with the old last-write time: only
  // reading the file can tell the difference.
  static void swap_content_keep_stamp(const fs::path& p, const std::string& content) {
    const auto stamp = platform::metadata(p).value().modified;
    write_file(p, content);
    ASSERT_TRUE(fixtures::set_last_write_time(p, stamp.seconds, stamp.nanoseconds));
  }

  // A task that records `files` (with a made-up digest) and saves.
  void record_and_save(std::initializer_list<fs::path> files) {
    HashCache cache = HashCache::load(cache_file());
    for (const fs::path& file : files) ASSERT_TRUE(cache.record(file, kFakeSha));
    ASSERT_TRUE(cache.save());
  }

  static std::string entry_json(const std::string& key, std::uint64_t size, const std::string& mtime,
                                const std::string& sha) {
    return "\"" + json_escaped(key) + "\":{\"size\":" + std::to_string(size) + ",\"mtime\":\"" + mtime + "\",\"sha256\":\"" + sha +
           "\"}";
  }
};

TEST_F(HashCacheTest, MissReadsAndStoresHitSkipsReadingForceRereads) {
  const fs::path file = make("a.bin", std::string(300'000, 'a'));
  const std::string sha_a = sha_of(file);
  HashCache cache = HashCache::load(cache_file());
  TaskProgress progress;

  auto first = hash_with_cache(cache, file, false, progress);
  ASSERT_TRUE(first) << first.error().text();
  EXPECT_EQ(*first, sha_a);
  EXPECT_EQ(progress.done(), 300'000u);
  EXPECT_TRUE(cache.dirty());
  const std::optional<CacheEntry> entry = cache.find(cache_key(file));
  ASSERT_TRUE(entry);
  EXPECT_EQ(*entry, (CacheEntry{300'000, mtime_of(file), sha_a}));

  swap_content_keep_stamp(file, std::string(300'000, 'b'));
  auto hit = hash_with_cache(cache, file, false, progress);
  ASSERT_TRUE(hit);
  EXPECT_EQ(*hit, sha_a) << "a hit must not read the file";
  EXPECT_EQ(progress.done(), 600'000u) << "a hit counts the whole file at once";
  EXPECT_EQ(cache.lookup(file, *file_info(file).value()), sha_a);

  auto forced = hash_with_cache(cache, file, true, progress);
  ASSERT_TRUE(forced);
  EXPECT_EQ(*forced, sha_of(file));
  EXPECT_NE(*forced, sha_a);
  EXPECT_EQ(progress.done(), 900'000u);
  EXPECT_EQ(cache.find(cache_key(file))->sha256, *forced) << "force still stores the fresh digest";
}

// The overload for a caller that took the metadata itself: the given
// FileInfo, not a fresh look at the file, decides the lookup and is what
// gets stored.
TEST_F(HashCacheTest, GivenMetadataDecidesTheLookupAndIsStored) {
  const fs::path file = make("g.bin", std::string(5000, 'g'));
  const std::string sha_g = sha_of(file);
  const FileInfo info = *file_info(file).value();
  HashCache cache = HashCache::load(cache_file());
  TaskProgress progress;

  auto first = hash_with_cache(cache, file, info, false, progress);
  ASSERT_TRUE(first) << first.error().text();
  EXPECT_EQ(*first, sha_g);
  EXPECT_EQ(progress.done(), 5000u);
  EXPECT_EQ(*cache.find(cache_key(file)), (CacheEntry{5000, mtime_of(file), sha_g}));

  swap_content_keep_stamp(file, std::string(5000, 'h'));
  auto hit = hash_with_cache(cache, file, info, false, progress);
  ASSERT_TRUE(hit);
  EXPECT_EQ(*hit, sha_g) << "equal metadata is a hit: the file is not read";
  EXPECT_EQ(progress.done(), 10'000u);

  // Metadata that differs from the entry misses and reads the file; as it
  // differs from the file as well, the fresh digest is not stored.
  const FileInfo stale{info.size, info.mtime_ns + 1};
  auto miss = hash_with_cache(cache, file, stale, false, progress);
  ASSERT_TRUE(miss);
  EXPECT_EQ(*miss, sha_of(file));
  EXPECT_EQ(progress.done(), 15'000u);
  EXPECT_EQ(cache.find(cache_key(file))->sha256, sha_g);

  auto forced = hash_with_cache(cache, file, info, true, progress);
  ASSERT_TRUE(forced);
  EXPECT_EQ(*forced, sha_of(file));
  EXPECT_EQ(cache.find(cache_key(file))->sha256, *forced) << "force stores the fresh digest";

  fs::remove(file);
  auto gone = hash_with_cache(cache, file, info, true, progress);
  ASSERT_FALSE(gone) << "a file gone since its metadata was taken cannot be read";
  EXPECT_EQ(gone.error().text(), file_sha256(file).error().text());
}

TEST_F(HashCacheTest, AbsentFileHasNoDigestAndNoProgress) {
  HashCache cache = HashCache::load(cache_file());
  TaskProgress progress;
  auto r = hash_with_cache(cache, dir / "missing.bin", false, progress);
  ASSERT_TRUE(r);
  EXPECT_FALSE(*r);
  EXPECT_EQ(progress.done(), 0u);
  EXPECT_FALSE(cache.dirty());

  auto folder = hash_with_cache(cache, dir.path(), false, progress);
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().text(), "«" + platform::path_text(dir.path()) + "» — это папка, а не файл");
}

struct EntryCase {
  const char* name;
  std::int64_t size_delta;
  std::function<std::string(const std::string&)> mtime;  // from the real mtime text
  bool hit;
};
void PrintTo(const EntryCase& c, std::ostream* os) { *os << c.name; }

class HashCacheEntryRule : public HashCacheTest, public ::testing::WithParamInterface<EntryCase> {};

TEST_P(HashCacheEntryRule, TrustsOnlyEqualSizeAndEqualTimeText) {
  const EntryCase& c = GetParam();
  const fs::path file = make("f.bin", "content");
  const std::string key = cache_key(file);
  write_file(cache_file(), "{\"version\":1,\"entries\":{" +
                               entry_json(key, size_of(file) + c.size_delta, c.mtime(mtime_of(file)), kFakeSha) + "}}");
  HashCache cache = HashCache::load(cache_file());
  ASSERT_EQ(cache.size(), 1u);
  TaskProgress progress;

  auto r = hash_with_cache(cache, file, false, progress);
  ASSERT_TRUE(r && *r);
  if (c.hit) {
    EXPECT_EQ(**r, kFakeSha);
    EXPECT_FALSE(cache.dirty());
  } else {
    EXPECT_EQ(**r, sha_of(file));
    EXPECT_EQ(*cache.find(key), (CacheEntry{size_of(file), mtime_of(file), sha_of(file)})) << "entry replaced";
    EXPECT_TRUE(cache.dirty());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HashCacheEntryRule,
    ::testing::Values(EntryCase{"same", 0, [](const std::string& t) { return t; }, true},
                      EntryCase{"other_time", 0, [](const std::string& t) { return t + "1"; }, false},
                      EntryCase{"same_number_other_text", 0, [](const std::string& t) { return "0" + t; }, false},
                      EntryCase{"other_size", 1, [](const std::string& t) { return t; }, false}),
    [](const auto& info) { return std::string(info.param.name); });

// A progress sink that runs `change` at its n-th cancellation check.
class ChangingSink final : public ProgressSink {
 public:
  ChangingSink(int at, std::function<void()> change) : at_(at), change_(std::move(change)) {}
  void set_status(std::string) override {}
  void begin(std::uint64_t) override {}
  void add(std::uint64_t n) override { done += n; }
  void sub(std::uint64_t) override {}
  bool is_cancelled() const override {
    if (++checks_ == at_) change_();
    return false;
  }
  std::uint64_t done = 0;

 private:
  int at_;
  std::function<void()> change_;
  mutable int checks_ = 0;
};

TEST_F(HashCacheTest, FileChangedWhileReadGivesItsDigestButNoEntry) {
  const fs::path file = make("grow.bin", std::string(600'000, 'g'));
  HashCache cache = HashCache::load(cache_file());
  ChangingSink sink(2, [&] {
    std::ofstream(file, std::ios::binary | std::ios::app) << std::string(1000, 'z');
  });

  auto r = hash_with_cache(cache, file, false, sink);
  ASSERT_TRUE(r && *r);
  EXPECT_EQ(**r, sha_of(file)) << "the digest covers what was read, the appended bytes included";
  EXPECT_EQ(sink.done, 601'000u);
  EXPECT_FALSE(cache.find(cache_key(file)));
  EXPECT_FALSE(cache.dirty());
}

TEST_F(HashCacheTest, CancelledHashLeavesNoEntry) {
  const fs::path file = make("c.bin", std::string(1000, 'c'));
  HashCache cache = HashCache::load(cache_file());
  TaskProgress progress;
  progress.request_cancel();
  auto r = hash_with_cache(cache, file, false, progress);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is(LauncherError::Kind::Cancelled));
  EXPECT_FALSE(cache.find(cache_key(file)));
  EXPECT_FALSE(cache.dirty());
}

struct LoadCase {
  const char* name;
  std::string text;  // "{entry}" stands for one well-formed entry
  std::size_t entries;
};
void PrintTo(const LoadCase& c, std::ostream* os) { *os << c.name; }

class HashCacheLoad : public HashCacheTest, public ::testing::WithParamInterface<LoadCase> {};

TEST_P(HashCacheLoad, AcceptsOnlyWellFormedVersion1) {
  std::string text = GetParam().text;
  const std::string entry = entry_json("/x/a.bin", 3, "17", kFakeSha);
  if (auto at = text.find("{entry}"); at != std::string::npos) text.replace(at, 7, entry);
  write_file(cache_file(), text);
  HashCache cache = HashCache::load(cache_file());
  EXPECT_EQ(cache.size(), GetParam().entries);
  EXPECT_FALSE(cache.dirty());
  if (GetParam().entries == 1) {
    EXPECT_EQ(*cache.find("/x/a.bin"), (CacheEntry{3, "17", kFakeSha}));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HashCacheLoad,
    ::testing::Values(
        LoadCase{"compact", R"({"version":1,"entries":{{entry}}})", 1},
        LoadCase{"spaces_and_extra_keys", " {\"x\":[1],\"entries\":{{entry}} , \"version\":1}\n", 1},
        LoadCase{"version_2", R"({"version":2,"entries":{{entry}}})", 0},
        LoadCase{"no_entries", R"({"version":1})", 0},
        LoadCase{"no_version", R"({"entries":{{entry}}})", 0},
        LoadCase{"entry_without_mtime", R"({"version":1,"entries":{"/x/a.bin":{"size":3,"sha256":"ab"}}})", 0},
        LoadCase{"mtime_as_number", R"({"version":1,"entries":{"/x/a.bin":{"size":3,"mtime":17,"sha256":"ab"}}})", 0},
        LoadCase{"duplicated_key", R"({"version":1,"version":1,"entries":{{entry}}})", 0},
        LoadCase{"trailing_data", R"({"version":1,"entries":{{entry}}} {})", 0},
        LoadCase{"nul_then_junk", std::string(R"({"version":1,"entries":{{entry}}})") + '\0' + "zzz", 0},
        LoadCase{"not_json", "hashcache", 0}, LoadCase{"empty", "", 0},
        // Texts are read in place; written with escapes they are the same texts.
        LoadCase{"escaped_texts",
                 R"({"version":1,"entries":{"\/x\/a.bin":{"size":3,"mtime":"1\u0037","sha256":")" +
                     std::string(63, '0') + R"(\u0030"}}})",
                 1},
        LoadCase{"entry_as_array", R"({"version":1,"entries":{"/x/a.bin":[3,"17",")" + kFakeSha + R"("]}})", 1},
        LoadCase{"file_as_array", R"([1,{{entry}}])", 1},
        LoadCase{"entry_twice", R"({"version":1,"entries":{{entry},{entry}}})", 0},
        LoadCase{"entry_twice_once_escaped",
                 R"({"version":1,"entries":{{entry},"/x/a\u002ebin":{"size":3,"mtime":"17","sha256":"ab"}}})", 0},
        LoadCase{"key_in_entry_twice",
                 R"({"version":1,"entries":{"/x/a.bin":{"size":3,"size":3,"mtime":"17","sha256":"ab"}}})", 0}),
    [](const auto& info) { return std::string(info.param.name); });

// The entries of a large cache, loaded in place, stay found after the cache
// is moved, changed, saved (which replaces the file it was read from) and
// pruned, and a second load finds what was saved.
TEST_F(HashCacheTest, LargeCacheKeepsEveryEntryThroughMovesStoresAndSaves) {
  constexpr std::size_t kFiles = 3000;
  std::vector<fs::path> files;
  std::string text = R"({"version":1,"entries":{)";
  for (std::size_t i = 0; i < kFiles; ++i) {
    files.push_back(make("f" + std::to_string(i), std::to_string(i)));
    text += (i ? "," : "") + entry_json(cache_key(files.back()), i, "7", kFakeSha);
  }
  text += "}}";
  write_file(cache_file(), text);

  HashCache loaded = HashCache::load(cache_file());
  ASSERT_EQ(loaded.size(), kFiles);
  HashCache cache = std::move(loaded);
  for (std::size_t i = 0; i < kFiles; ++i)
    ASSERT_EQ(cache.find(cache_key(files[i])), (CacheEntry{i, "7", kFakeSha})) << i;
  EXPECT_FALSE(cache.find(cache_key(dir / "other")));

  // Every tenth file recorded anew, every seventh removed from the disk.
  const std::string sha(64, 'e');
  for (std::size_t i = 0; i < kFiles; i += 10) ASSERT_TRUE(cache.record(files[i], sha));
  for (std::size_t i = 0; i < kFiles; i += 7) fs::remove(files[i]);
  ASSERT_TRUE(cache.save());
  HashCache moved = std::move(cache);
  const HashCache again = HashCache::load(cache_file());
  const HashCache* const caches[] = {&moved, &again};
  for (const HashCache* c : caches) {
    for (std::size_t i = 0; i < kFiles; ++i) {
      const auto entry = c->find(cache_key(files[i]));
      if (i % 7 == 0) {
        EXPECT_FALSE(entry) << i;
      } else if (i % 10 == 0) {
        EXPECT_EQ(entry, (CacheEntry{size_of(files[i]), mtime_of(files[i]), sha})) << i;
      } else {
        EXPECT_EQ(entry, (CacheEntry{i, "7", kFakeSha})) << i;
      }
    }
  }
  EXPECT_EQ(again.size(), moved.size());
}

// The text form alone: compact, keys escaped as JSON needs, any version
// (load() is what refuses a foreign one), and read back unchanged.
// However a cache was filled, the same entries give the same text, so that
// a cache read and written again is written unchanged.
TEST(HashCacheFileText, SameEntriesGiveTheSameTextWhateverTheirOrder) {
  const std::vector<std::string> keys = {"/games/Data/A.pak", "/games/\xC3\xA4.bin", "/b", "/a", "/games/Z"};
  CacheFile forward, backward;
  for (std::size_t i = 0; i < keys.size(); ++i) {
    forward.entries.emplace(keys[i], CacheEntry{i, "1", kFakeSha});
    backward.entries.emplace(keys[keys.size() - 1 - i], CacheEntry{keys.size() - 1 - i, "1", kFakeSha});
  }
  auto a = serialize_cache_file(forward);
  auto b = serialize_cache_file(backward);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(*a, *b);
  auto again = parse_cache_file(*a);
  ASSERT_TRUE(again);
  EXPECT_EQ(serialize_cache_file(*again).value(), *a);
}

TEST(HashCacheFileText, WrittenTextReadsBackUnchanged) {
  CacheFile file;
  file.version = 2;
  file.entries.emplace("/games/\"q\"\\Данные.pak", CacheEntry{18446744073709551615u, "17", kFakeSha});
  file.entries.emplace("", CacheEntry{0, "340282366920938463463374607431768211455", kFakeSha});
  auto text = serialize_cache_file(file);
  ASSERT_TRUE(text) << text.error().text();
  EXPECT_EQ(*text, "{\"version\":2,\"entries\":{\"\":{\"size\":0,\"mtime\":\"340282366920938463463374607431768211455\","
                   "\"sha256\":\"" + kFakeSha + "\"},\"/games/\\\"q\\\"\\\\Данные.pak\":{\"size\":18446744073709551615,"
                   "\"mtime\":\"17\",\"sha256\":\"" + kFakeSha + "\"}}}");
  auto read = parse_cache_file(*text);
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(*read, file);

  auto broken = parse_cache_file(R"({"version":1,"entries":{"/x":{"size":3,"sha256":"ab"}}})");
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error(), "entries./x: missing field \"mtime\"");
}

TEST_F(HashCacheTest, MissingFileLoadsEmpty) {
  HashCache cache = HashCache::load(cache_file());
  EXPECT_EQ(cache.size(), 0u);
  EXPECT_EQ(cache.path(), cache_file());
}

TEST_F(HashCacheTest, ForeignVersionIsReplacedByCompactVersion1) {
  const fs::path file = make("game.bin", "hello");
  write_file(cache_file(), R"({"version":2,"entries":{}})");
  HashCache cache = HashCache::load(cache_file());
  ASSERT_EQ(cache.size(), 0u);

  const std::string sha = "2CF24DBA5FB0A30E26E83B2AC5B9E29E1B161E5C1FA7425E73043362938B9824";
  ASSERT_TRUE(cache.record(file, "  " + sha + "\n"));
  ASSERT_TRUE(cache.save());
  EXPECT_FALSE(cache.dirty());
  EXPECT_EQ(read_file(cache_file()),
            "{\"version\":1,\"entries\":{" +
                entry_json(cache_key(file), 5, mtime_of(file),
                           "2cf24dba5fb0a30e26e83b2ac5b9e29e1b161e5c1fa7425e73043362938b9824") +
                "}}");
  EXPECT_FALSE(fs::exists(fs::path(cache_file()) += ".tmp"));
}

// A data folder that cannot be written: the task goes on, and the log says
// once per task (one cache) why every check will read every file again.
TEST_F(HashCacheTest, FailedSaveAtTheEndOfATaskIsLoggedOncePerCache) {
  // A file where the data folder should be: nothing can be created in it,
  // whatever rights the test runs with.
  write_file(dir / "data", "not a folder");
  const fs::path log = dir / "launcher.log";
  ASSERT_TRUE(logging::install_file_logger(log));
  const fs::path file = make("game.bin", "hello");
  auto dirty_cache = [&] {
    HashCache cache = HashCache::load(cache_file());
    EXPECT_TRUE(cache.record(file, kFakeSha));
    return cache;
  };
  auto warnings = [&] {
    const std::string text = read_file(log);
    std::size_t count = 0;
    for (auto at = text.find("[WARN] cannot save the digest cache: "); at != std::string::npos;
         at = text.find("[WARN] cannot save the digest cache: ", at + 1))
      ++count;
    return count;
  };

  HashCache first = dirty_cache();
  ASSERT_FALSE(first.save()) << "the folder is in the way";
  EXPECT_EQ(warnings(), 0u) << "save() itself only returns its error";
  first.save_at_end_of_task();
  first.save_at_end_of_task();
  EXPECT_EQ(warnings(), 1u) << read_file(log);
  EXPECT_NE(read_file(log).find("cannot save the digest cache: Ошибка доступа к файлу «"), std::string::npos)
      << read_file(log);
  EXPECT_NE(read_file(log).find("; the next check reads every file again\n"), std::string::npos) << read_file(log);

  HashCache second = dirty_cache();
  second.save_at_end_of_task();
  EXPECT_EQ(warnings(), 2u) << "the next task warns again";

  fs::remove(dir / "data");
  HashCache saved = dirty_cache();
  saved.save_at_end_of_task();
  EXPECT_TRUE(fs::is_regular_file(cache_file()));
  EXPECT_FALSE(saved.dirty());
  EXPECT_EQ(warnings(), 2u);
}

TEST_F(HashCacheTest, SaveOfACleanCacheWritesNothing) {
  // Pretty-printed, and naming a file that does not exist: a rewrite would
  // change both.
  const std::string text = "{\n  \"version\": 1,\n  \"entries\": {" + entry_json("/no/such/file", 1, "1", kFakeSha) +
                           "}\n}\n";
  write_file(cache_file(), text);
  HashCache cache = HashCache::load(cache_file());
  ASSERT_EQ(cache.size(), 1u);
  TaskProgress progress;
  ASSERT_TRUE(hash_with_cache(cache, dir / "missing", false, progress));
  ASSERT_TRUE(cache.save());
  EXPECT_EQ(read_file(cache_file()), text);
  EXPECT_EQ(cache.size(), 1u);
}

TEST_F(HashCacheTest, SavePrunesEntriesOfVanishedFiles) {
  const fs::path a = make("a.bin", "a");
  const fs::path b = make("b.bin", "b");
  record_and_save({a, b});
  ASSERT_EQ(HashCache::load(cache_file()).size(), 2u);

  fs::remove(b);
  const fs::path c = make("c.bin", "c");
  record_and_save({c});

  HashCache saved = HashCache::load(cache_file());
  EXPECT_EQ(saved.size(), 2u);
  EXPECT_TRUE(saved.find(cache_key(a)));
  EXPECT_FALSE(saved.find(cache_key(b)));
  EXPECT_TRUE(saved.find(cache_key(c)));
}

// A lookup that finds an entry current has just seen its file (the caller
// took its metadata), so the save does not look for that file again: a
// check of a large folder would otherwise stat every file twice. A file
// gone since then loses its entry at the next save.
TEST_F(HashCacheTest, EntriesALookupFoundCurrentAreNotLookedForAgainAtTheSave) {
  const fs::path a = make("a.bin", "a");
  const fs::path b = make("b.bin", "b");
  record_and_save({a, b});
  const FileInfo info_b = file_info(b).value().value();

  HashCache cache = HashCache::load(cache_file());
  ASSERT_EQ(cache.lookup(b, info_b), kFakeSha);
  fs::remove(b);
  const fs::path c = make("c.bin", "c");
  ASSERT_TRUE(cache.record(c, kFakeSha));
  ASSERT_TRUE(cache.save());
  EXPECT_EQ(HashCache::load(cache_file()).size(), 3u) << "b's entry was found current in this task";

  record_and_save({a});
  HashCache saved = HashCache::load(cache_file());
  EXPECT_EQ(saved.size(), 2u);
  EXPECT_FALSE(saved.find(cache_key(b)));
}

TEST_F(HashCacheTest, RecordOfAnAbsentFileDoesNothing) {
  HashCache cache = HashCache::load(cache_file());
  ASSERT_TRUE(cache.record(dir / "missing", kFakeSha));
  EXPECT_EQ(cache.size(), 0u);
  EXPECT_FALSE(cache.dirty());
  EXPECT_FALSE(cache.record(dir.path(), kFakeSha)) << "a folder is an error";
}

TEST_F(HashCacheTest, SaveFailureIsReturnedAndKeepsTheCacheDirty) {
  const fs::path file = make("a.bin", "a");
  fs::create_directories(cache_file());  // a folder where the file should go
  HashCache cache = HashCache::load(cache_file());
  ASSERT_TRUE(cache.record(file, kFakeSha));
  EXPECT_FALSE(cache.save());
  EXPECT_TRUE(cache.dirty());
}

TEST_F(HashCacheTest, HashCachePathIsInTheDataFolder) {
  fixtures::ScopedEnv home("VELMORA_LAUNCHER_HOME", platform::path_text(dir.path()));
  EXPECT_EQ(hash_cache_path(), dir / "hashcache.json");
}

// The key is the full, normalised path; letter case is folded only where
// the file system ignores it. Linux keeps case and has "/" as its only
// separator ("\\" is part of a name there); Windows ignores case and takes
// both as separators.
TEST_F(HashCacheTest, KeyIsTheFullPathFoldedOnlyWhereTheFileSystemIgnoresCase) {
  struct Case {
    const char* name;
    std::string path;
    std::string kept;    // the key where names keep their case
    std::string folded;  // the key where they do not
  };
  const Case cases[] = {
      {"mixed case", "/Games/DROVNIKA/Data.PAK", "/Games/DROVNIKA/Data.PAK", "/games/drovnika/data.pak"},
      {"cyrillic", "/ИГРЫ/Дровника/Файл.BIN", "/ИГРЫ/Дровника/Файл.BIN", "/игры/дровника/файл.bin"},
      {"repeated separators", "/Games//Data///A.pak", "/Games/Data/A.pak", "/games/data/a.pak"},
      {"dot components", "/Games/./Old/../Data/A.pak", "/Games/Data/A.pak", "/games/data/a.pak"},
#ifdef _WIN32
      {"backslash is a separator", "/Games\\Data\\A.pak", "/Games/Data/A.pak", "/games/data/a.pak"},
#else
      {"backslash is a name character", "/Games\\Data\\A.pak", "/Games\\Data\\A.pak", "/games\\data\\a.pak"},
#endif
  };
  const Case relative[] = {
      {"relative", "Sub/../Data/A.pak", "/Data/A.pak", "/data/a.pak"},
      {"relative with dot", "./A.PAK", "/A.PAK", "/a.pak"},
  };
  // Relative paths start from the root of the temporary folder's drive.
  fixtures::ScopedCurrentPath cwd(dir.path().root_path());
  const std::string drive = platform::path_text(dir.path().root_name());  // "C:" on Windows
  const bool folds = platform::file_names_ignore_case();
#ifdef __linux__
  EXPECT_FALSE(folds) << "names that differ in case are two files on Linux";
#else
  EXPECT_TRUE(folds) << "names that differ in case are one file on Windows";
#endif
  auto check = [&](const Case& c, const fs::path& path, const std::string& kept, const std::string& folded) {
    EXPECT_EQ(cache_key(path, false), kept) << c.name;
    EXPECT_EQ(cache_key(path, true), folded) << c.name;
    EXPECT_EQ(cache_key(path), folds ? folded : kept) << c.name;
  };
  for (const auto& c : cases)
    check(c, platform::path_from_utf8(native(c.path)), native(c.kept), native(c.folded, true));
  for (const auto& c : relative) {
    std::string kept = native(c.kept), folded = native(c.folded, true);
    if (!drive.empty()) {  // the drive of the temporary folder, as it is spelled there
      kept.replace(0, 2, drive);
      folded.replace(0, 2, text::fold_case(drive));
    }
    check(c, platform::path_from_utf8(c.path), kept, folded);
  }
}

// Where names that differ in case are two files (Linux) each keeps an entry
// of its own through a save; where they are one file (Windows) both names
// find the one entry.
TEST_F(HashCacheTest, NamesDifferingInCaseAreTwoEntriesOnlyWhereTheyAreTwoFiles) {
  const fs::path upper = make("Data.PAK", "upper");
  const fs::path lower = make("data.pak", "lower");
  HashCache cache = HashCache::load(cache_file());
  TaskProgress progress;
  auto du = hash_with_cache(cache, upper, false, progress);
  auto dl = hash_with_cache(cache, lower, false, progress);
  ASSERT_TRUE(du && *du && dl && *dl);
  if (platform::file_names_ignore_case()) {
    EXPECT_EQ(**du, **dl) << "the second write went into the same file";
    EXPECT_EQ(cache_key(upper), cache_key(lower));
    EXPECT_EQ(cache.size(), 1u);
  } else {
    EXPECT_NE(**du, **dl);
    EXPECT_EQ(cache.size(), 2u);
  }
  ASSERT_TRUE(cache.save());

  HashCache again = HashCache::load(cache_file());
  ASSERT_TRUE(again.find(cache_key(upper))) << "pruning found the file by its key";
  EXPECT_EQ(again.find(cache_key(upper))->sha256, **du);
  EXPECT_EQ(again.find(cache_key(lower))->sha256, **dl);
}

TEST_F(HashCacheTest, RelativeFormsShareOneEntry) {

  const fs::path file = make("sub/file.bin", "12345");
  HashCache cache = HashCache::load(cache_file());
  ASSERT_TRUE(cache.record(file, kFakeSha));

  fixtures::ScopedCurrentPath cwd(dir / "sub");
  EXPECT_EQ(cache_key("../sub/./file.bin"), cache_key(file));
  TaskProgress progress;
  auto r = hash_with_cache(cache, "file.bin", false, progress);
  ASSERT_TRUE(r && *r);
  EXPECT_EQ(**r, kFakeSha) << "the relative path found the entry recorded under the absolute one";
}

// The keys of files below a folder, built from the folder's key, are the
// keys of the joined paths, for every form a game folder may be given in.
TEST_F(HashCacheTest, KeysBelowAFolderAreTheKeysOfTheJoinedPaths) {
  const std::vector<std::string> folders = {
      native("/Games/Drovnika"), native("/Games/Drovnika/"), native("/"), native("/Games//Old/../Drovnika"),
      "Games/Drovnika", "", ".", native("/ИГРЫ/ΟΔΟΣ"), native("/bad\xFF\xE2\x82/Дровника")};
  const std::vector<std::string> rels = {"a.pak", "Data/Pack_0A/Tile_00042.Dds", "ΣΑ/Файл.TXT", "\u212A.bin",
                                         "İ/x"};
  fixtures::ScopedCurrentPath cwd(dir.path());  // relative folders start from here
  for (const bool fold : {false, true}) {
    for (const std::string& folder : folders) {
      CacheKeys keys(platform::path_from_utf8(folder), fold);
      for (const std::string& rel : rels) {
        fs::path joined = platform::path_from_utf8(folder);
        platform::append_utf8(joined, rel);
        EXPECT_EQ(keys.below(rel), cache_key(joined, fold)) << folder << " + " << rel << (fold ? " folded" : "");
      }
    }
  }
  CacheKeys platform_keys(dir.path());
  EXPECT_EQ(platform_keys.below("Data/A.pak"), cache_key(dir / "Data" / "A.pak"));
}

struct KeyCase {
  const char* name;
  std::string path;
  std::string key;
};
void PrintTo(const KeyCase& c, std::ostream* os) { *os << c.name; }

class CacheKey : public ::testing::TestWithParam<KeyCase> {};

TEST_P(CacheKey, LowerCasesByFullUnicodeRules) {
  EXPECT_EQ(cache_key(platform::path_from_utf8(native(GetParam().path)), true), native(GetParam().key, true));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CacheKey,
    ::testing::Values(KeyCase{"ascii", "/Games/DROVNIKA/Data.PAK", "/games/drovnika/data.pak"},
                      KeyCase{"cyrillic", "/ИГРЫ/ДРОВНИКА/Файл.bin", "/игры/дровника/файл.bin"},
                      KeyCase{"dotted_capital_i", "/İ.bin", "/i\u0307.bin"},
                      KeyCase{"final_sigma", "/ΟΔΟΣ/ΣΑ", "/οδος/σα"},
                      KeyCase{"sharp_s_and_kelvin", "/\u1E9E\u212A", "/ß" "k"},
                      KeyCase{"no_normalisation", "/E\u0301.bin", "/e\u0301.bin"},
                      KeyCase{"invalid_byte", "/a\xFF" "b", "/a\uFFFDb"},
                      KeyCase{"truncated_sequence", "/\xE2\x82x", "/\uFFFDx"},
#ifdef _WIN32
                      // A Windows path cannot hold such bytes: the UTF-16 conversion already
                      // replaced them, by its own count.
                      KeyCase{"encoded_surrogate", "/\xED\xA0\x80", "/\uFFFD\uFFFD"},
#else
                      KeyCase{"encoded_surrogate", "/\xED\xA0\x80", "/\uFFFD\uFFFD\uFFFD"},
#endif
                      KeyCase{"dots_resolved", "/A/./B/../C", "/a/c"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace velmora
