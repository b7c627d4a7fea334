// The client manifest: reading, the checks in their order, the scan of the
// game folder, the plan, and the counts that follow from it.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "fullinstall/fullinstall.h"
#include "fullinstall/manifest.h"
#include "support/fixtures.h"

namespace velmora::fullinstall {
namespace {

using json = nlohmann::json;
using fixtures::write_file;

// Validation looks at the form of a digest, so a repeated hex letter, 64 characters long like a
// real SHA-256, is enough here. Files use kA, packs kB and compressed blobs kC by default.
const std::string kA(64, 'a');
const std::string kB(64, 'b');
const std::string kC(64, 'c');

// The default digest matches no real content. The scan test hashes files on disk and therefore
// passes its own.
json file_entry(const std::string& path, std::uint64_t size, const std::string& sha = kA) {
  return {{"path", path}, {"size", size}, {"sha256", sha}};
}

// Four files; pack 0 holds 0 and 1 (zstd), compressed entry 0 delivers 2,
// file 3 is raw.
json good_manifest() {
  // The declared pack size, 30, is the sum of its files, 10 + 20; validation rejects 29 and 31.
  // Tests change one thing in this manifest, so it has to stay valid, and its sizes feed the
  // expected sums of the plan tests.
  return {{"version", "0.8.2"},
          {"baseUrl", "https://cdn.example/client/"},
          {"files", {file_entry("a.bin", 10), file_entry("dir/b.bin", 20), file_entry("c.bin", 30),
                     file_entry("Drovnika.exe", 40)}},
          {"downloadPacks",
           {{{"path", "p0.bin"}, {"size", 30}, {"sha256", kB}, {"files", {0, 1}},
             {"zstd", {{"path", "p0.zst"}, {"size", 7}, {"sha256", kC}}}}}},
          {"compressedFiles", {{{"file", 2}, {"path", "c.zst"}, {"size", 5}, {"sha256", kC}}}}};
}

// Folds both stages into one string. The "parse: " prefix keeps a reading failure from passing as
// a validation failure, so a case expecting a validation text also proves that the changed
// manifest was still readable.
std::string check(const json& manifest) {
  auto parsed = parse_client_manifest(manifest.dump());
  if (!parsed) return "parse: " + parsed.error().text();
  auto valid = validate_client_manifest(*parsed);
  return valid ? "ok" : valid.error().text();
}

TEST(ClientManifest, ReadsRecordsAndDefaults) {
  auto parsed = parse_client_manifest(good_manifest().dump());
  ASSERT_TRUE(parsed) << parsed.error().text();
  EXPECT_EQ(parsed->version, "0.8.2");
  ASSERT_EQ(parsed->download_packs.size(), 1u);
  EXPECT_EQ(parsed->download_packs[0].files, (std::vector<std::uint64_t>{0, 1}));
  ASSERT_TRUE(parsed->download_packs[0].zstd);
  EXPECT_EQ(parsed->download_packs[0].zstd->path, "p0.zst");
  EXPECT_EQ(parsed->compressed_files[0].file, 2u);

  // Required are baseUrl and files, as the loop below shows. The other fields fall back to empty
  // values, and an unknown key such as "extra" is passed over.
  auto minimal = parse_client_manifest(R"({"baseUrl":"http://h/","files":[],"extra":{"x":1}})");
  ASSERT_TRUE(minimal) << minimal.error().text();
  EXPECT_EQ(minimal->version, "");
  EXPECT_EQ(minimal->executable, "");
  EXPECT_TRUE(minimal->download_packs.empty());
  EXPECT_TRUE(minimal->compressed_files.empty());

  for (const char* body : {R"({"files":[]})", R"({"baseUrl":"http://h/"})"}) {
    auto rejected = parse_client_manifest(body);
    ASSERT_FALSE(rejected) << body;
    EXPECT_TRUE(rejected.error().is(LauncherError::Kind::BadResponse));
    EXPECT_TRUE(rejected.error().text().starts_with("Некорректный ответ сервера: манифест клиента: missing field"))
        << rejected.error().text();
  }
  // A repeated key has to be written as raw text, because a json object keeps one value per key
  // and could not produce it. Only the common prefix is compared, not the detail after it.
  auto twice = parse_client_manifest(R"({"baseUrl":"http://h/","files":[],"files":[]})");
  ASSERT_FALSE(twice);
  EXPECT_TRUE(twice.error().text().starts_with("Некорректный ответ сервера: манифест клиента: "));
}

// Where a change breaks two rules at once, the expected text tells which check runs first: the
// base address comes before the file paths.
TEST(ClientManifest, ValidationChecksInOrderWithExactTexts) {
  const std::string prefix = "Некорректный ответ сервера: манифест клиента: ";
  struct Case {
    const char* name;
    std::function<void(json&)> change;
    std::string expected;
  };
  // Some cases pin the order inside a pack. Indices {0, 0} add up to 20 bytes instead of 30, yet
  // the index is reported, so indices are checked before the size. Index 4 is the first one past
  // the four files. Digests may be upper-case, but a trailing blank is refused.
  const std::vector<Case> cases = {
      {"good", [](json&) {}, "ok"},
      {"unparsable base", [](json& m) { m["baseUrl"] = "not a url"; }, prefix + "некорректный baseUrl «not a url»"},
      {"ftp base", [](json& m) { m["baseUrl"] = "ftp://h/x/"; }, prefix + "baseUrl должен быть http(s)"},
      {"file base", [](json& m) { m["baseUrl"] = "file:///c/"; }, prefix + "baseUrl должен быть http(s)"},
      {"base before files", [](json& m) { m["baseUrl"] = "ftp://h/"; m["files"][0]["path"] = "../x"; },
       prefix + "baseUrl должен быть http(s)"},
      {"unsafe path", [](json& m) { m["files"][1]["path"] = "../evil.dll"; },
       "Недопустимый путь к файлу от сервера: «../evil.dll»"},
      {"duplicate by case", [](json& m) { m["files"][2]["path"] = "DIR/B.bin"; },
       prefix + "файл DIR/B.bin указан дважды"},
      {"digest with blank", [](json& m) { m["files"][0]["sha256"] = kA + " "; }, prefix + "некорректный sha256 у a.bin"},
      {"digest too short", [](json& m) { m["files"][3]["sha256"] = kA.substr(1); },
       prefix + "некорректный sha256 у Drovnika.exe"},
      {"upper-case digest", [](json& m) { m["files"][0]["sha256"] = std::string(64, 'F'); }, "ok"},
      {"index out of range", [](json& m) { m["downloadPacks"][0]["files"] = {0, 4}; },
       prefix + "неверный индекс файла 4 в p0.bin"},
      {"index twice in a pack", [](json& m) { m["downloadPacks"][0]["files"] = {0, 0}; },
       prefix + "неверный индекс файла 0 в p0.bin"},
      {"index in two packs",
       [](json& m) {
         // The size equals that of file 0, so the second pack is consistent by itself and fails
         // because pack 0 already owns the file.
         m["downloadPacks"].push_back({{"path", "p1.bin"}, {"size", 10}, {"sha256", kB}, {"files", {0}}});
       },
       prefix + "неверный индекс файла 0 в p1.bin"},
      {"size one more", [](json& m) { m["downloadPacks"][0]["size"] = 31; },
       prefix + "пакет p0.bin не сходится по размеру или хешу"},
      {"size one less", [](json& m) { m["downloadPacks"][0]["size"] = 29; },
       prefix + "пакет p0.bin не сходится по размеру или хешу"},
      {"pack digest", [](json& m) { m["downloadPacks"][0]["sha256"] = "x"; },
       prefix + "пакет p0.bin не сходится по размеру или хешу"},
      {"blob digest", [](json& m) { m["downloadPacks"][0]["zstd"]["sha256"] = kC + "0"; },
       prefix + "некорректный sha256 у p0.zst"},
      {"empty pack", [](json& m) { m["downloadPacks"].push_back({{"path", "e"}, {"size", 0}, {"sha256", kB}, {"files", json::array()}}); },
       "ok"},
      {"compressed in a pack", [](json& m) { m["compressedFiles"][0]["file"] = 1; },
       prefix + "неверная запись compressedFiles для c.zst"},
      {"compressed out of range", [](json& m) { m["compressedFiles"][0]["file"] = 9; },
       prefix + "неверная запись compressedFiles для c.zst"},
      {"compressed twice",
       [](json& m) { m["compressedFiles"].push_back({{"file", 2}, {"path", "c2.zst"}, {"size", 5}, {"sha256", kC}}); },
       prefix + "неверная запись compressedFiles для c2.zst"},
      {"compressed digest", [](json& m) { m["compressedFiles"][0]["sha256"] = "zz"; },
       prefix + "неверная запись compressedFiles для c.zst"},
  };
  // A fresh manifest per case keeps one change from leaking into the next.
  for (const Case& c : cases) {
    json m = good_manifest();
    c.change(m);
    EXPECT_EQ(check(m), c.expected) << c.name;
  }
}

// Parses without validating, so the tests that use it must supply a consistent manifest
// themselves.
QuarelManifest manifest_of(const json& m) { return parse_client_manifest(m.dump()).value(); }

TEST(ClientPlan, PacksThenCompressedThenRawWithTheirBytes) {
  json m = good_manifest();
  // The new file gets index 4 and belongs to a second pack that has no zstd blob, so that pack is
  // downloaded at its plain size.
  m["files"].push_back(file_entry("late.bin", 50));
  m["downloadPacks"].push_back({{"path", "p1.bin"}, {"size", 50}, {"sha256", kB}, {"files", {4}}});
  const QuarelManifest manifest = manifest_of(m);

  // Everything needed: one job per pack, compressed entry and raw file.
  Plan all = plan_jobs(manifest, std::vector<bool>(5, true));
  // Jobs are grouped by kind, not by file index: file 4 arrives with Pack 1, ahead of raw file 3.
  // The number in a Pack or Compressed job is a position in that list of the manifest, while in a
  // Raw job it is the file index.
  EXPECT_EQ(all.jobs, (std::vector<Job>{{Job::Kind::Pack, 0}, {Job::Kind::Pack, 1}, {Job::Kind::Compressed, 0},
                                        {Job::Kind::Raw, 3}}));
  // The download is 102 bytes, while the unpacked size is 10 + 20 + 30 + 40 + 50 = 150.
  EXPECT_EQ(all.download_bytes, 7u + 50 + 5 + 40);  // blob, plain pack, compressed, raw
  EXPECT_EQ(all.unpacked_bytes, 150u);
  EXPECT_EQ(all.file_count, 5u);

  // One file of a pack is enough to fetch the whole pack; intact packs and
  // files give no job.
  Plan one = plan_jobs(manifest, {false, true, false, false, false});
  EXPECT_EQ(one.jobs, (std::vector<Job>{{Job::Kind::Pack, 0}}));
  EXPECT_EQ(one.download_bytes, 7u);
  // Unpacked bytes count the needed file alone: 20 for file 1, not the 30 of the whole pack,
  // although the 7-byte blob is fetched in full.
  EXPECT_EQ(one.unpacked_bytes, 20u);
  EXPECT_EQ(one.file_count, 1u);

  Plan none = plan_jobs(manifest, std::vector<bool>(5, false));
  EXPECT_TRUE(none.jobs.empty());
  EXPECT_EQ(none.download_bytes, 0u);
  EXPECT_EQ(job_name({Job::Kind::Pack, 3}), "Pack(3)");
  EXPECT_EQ(job_name({Job::Kind::Compressed, 0}), "Compressed(0)");
  EXPECT_EQ(job_name({Job::Kind::Raw, 12}), "Raw(12)");
}

TEST(ClientPlan, ThreadsAndDiskSpace) {
  // The setting is held between 1 and 16 and then limited by the number of jobs: 8 threads for 3
  // jobs give 3, 40 give 16. Zero threads or zero jobs still give 1.
  EXPECT_EQ(download_thread_count(8, 3), 3u);
  EXPECT_EQ(download_thread_count(40, 100), 16u);
  EXPECT_EQ(download_thread_count(0, 100), 1u);
  EXPECT_EQ(download_thread_count(4, 0), 1u);

  // The largest compressed download waits beside the unpacked bytes once
  // per thread setting.
  const QuarelManifest manifest = manifest_of(good_manifest());
  const Plan plan = plan_jobs(manifest, std::vector<bool>(4, true));
  // The largest compressed download is the 7-byte pack blob, ahead of the 5-byte entry, so three
  // threads need 100 + 21 = 121 bytes. The raw file of 40 bytes adds nothing extra. A setting of 0
  // counts as one thread.
  EXPECT_EQ(needed_space(manifest, plan, 3), 100u + 3 * 7);
  EXPECT_EQ(needed_space(manifest, plan, 0), 100u + 7);

  // A folder that does not exist yet is measured on its nearest ancestor.
  fixtures::TempDir dir;
  EXPECT_TRUE(free_space(dir / "not" / "yet" / "there").has_value());
}

// Progress that records what the scan reported.
struct CountingProgress final : ProgressSink {
  void set_status(std::string text) override { status = std::move(text); }
  // Resets the count, so a sink used for a second scan does not carry over the first one's bytes.
  void begin(std::uint64_t t) override { total = t, done = 0; }
  void add(std::uint64_t n) override { done += n; }
  // Clamped to what was counted, since an unsigned value would wrap below zero.
  void sub(std::uint64_t n) override { done -= std::min(n, done); }
  bool is_cancelled() const override { return cancelled; }
  std::string status;
  std::uint64_t total = 0, done = 0;
  bool cancelled = false;
};

TEST(ClientScan, FlagsMissingAndChangedFilesAndLeavesOverlayFilesAlone) {
  fixtures::TempDir game;
  // A real digest, because the scan reads and hashes the files. The manifest gives the same size
  // and digest to all five, so the results differ only through what lies on disk and the overlay
  // list.
  const std::string hello_sha = "2cf24dba5fb0a30e26e83b2ac5b9e29e1b161e5c1fa7425e73043362938b9824";  // "hello"
  json m = {{"baseUrl", "http://h/"},
            {"files", {file_entry("same.txt", 5, hello_sha), file_entry("other.txt", 5, hello_sha),
                       file_entry("short.txt", 5, hello_sha), file_entry("missing.txt", 5, hello_sha),
                       file_entry("Data/Settings.ini", 5, hello_sha)}}};
  write_file(game / "same.txt", "hello");
  // Same length as "hello", so the size matches and the digest alone reveals the change. The next
  // file is already one byte short.
  write_file(game / "other.txt", "HELLO");
  write_file(game / "short.txt", "hell");
  const QuarelManifest manifest = manifest_of(m);

  HashCache cache;
  CountingProgress progress;
  // The overlay path is given in lower case while the manifest says Data/Settings.ini, so the
  // match ignores case.
  auto needs = scan_client_files(manifest, game.path(), {"data/settings.ini"}, cache, progress);
  ASSERT_TRUE(needs) << needs.error().text();
  // Flags follow the order of the manifest's files. The last one is absent from disk but not
  // flagged, because the overlay list covers it.
  EXPECT_EQ(*needs, (std::vector<bool>{false, true, true, true, false}));
  EXPECT_EQ(progress.status, "Проверка уже скачанных файлов…");
  // Five files of 5 declared bytes. The count still reaches 25 with a short, a missing and an
  // overlay file, so progress follows declared sizes rather than bytes read.
  EXPECT_EQ(progress.total, 25u);
  EXPECT_EQ(progress.done, 25u);
  EXPECT_FALSE(std::filesystem::exists(game / "Data")) << "the scan writes nothing";

  // The flag is set before the call, and the cache may already hold results of the first scan.
  // Cancellation must still come back as an error, not as a partial list of flags.
  progress.cancelled = true;
  auto cancelled = scan_client_files(manifest, game.path(), {}, cache, progress);
  ASSERT_FALSE(cancelled);
  EXPECT_TRUE(cancelled.error().is(LauncherError::Kind::Cancelled));
}

}  // namespace
}  // namespace velmora::fullinstall
