// velmora-publish and its builder: what the tree holds, that it is the same
// for the same inputs, and that bad input leaves the tree as it was.
#include <gtest/gtest.h>
#define ZSTD_STATIC_LINKING_ONLY  // the frame header
#include <zstd.h>

#include <nlohmann/json.hpp>
#include <set>

#include "hashing/sha256.h"
#include "patch/patch.h"
#include "publish/client.h"
#include "publish/publish_fixture.h"
#include "task/task.h"

namespace velmora::publish {
namespace {

using namespace testing;
using json = nlohmann::json;

// Nothing listens at this address. It only has to end in a slash, because local() cuts it off by
// length and maps the rest onto the output folder.
constexpr const char* kBase = "http://cdn.test/velmora/";

json read_json(const fs::path& file) { return json::parse(fixtures::read_file(file)); }

// The local file a link below kBase names.
fs::path local(const fs::path& out, const std::string& link) {
  EXPECT_TRUE(link.starts_with(kBase)) << link;
  return out / fs::u8path(link.substr(std::string(kBase).size()));
}

// The window sizes the Zstandard frames of `bytes` declare (skippable
// frames left out).
std::vector<unsigned long long> frame_windows(const std::string& bytes) {
  // Walks the blob frame by frame. The window is what a decoder must hold in memory, so these
  // numbers show what unpacking costs the launcher.
  std::vector<unsigned long long> out;
  std::size_t at = 0;
  while (at < bytes.size()) {
    // Gives the whole length of the frame at `at` without decompressing it, skippable frames
    // included, so adding it lands on the next frame.
    const std::size_t n = ZSTD_findFrameCompressedSize(bytes.data() + at, bytes.size() - at);
    if (ZSTD_isError(n)) {
      ADD_FAILURE() << "not a frame at " << at;
      // Without a length the next frame cannot be found, so the walk ends with what it has.
      break;
    }
    ZSTD_frameHeader header;
    if (ZSTD_getFrameHeader(&header, bytes.data() + at, bytes.size() - at) == 0 && header.frameType == ZSTD_frame)
      out.push_back(header.windowSize);
    at += n;
  }
  return out;
}

class PublishTree : public ClientFolder {};

TEST_F(PublishTree, ShapesChosenByWhatCompressesWithBoundedWindows) {
  // Frames are cut at 8 MiB of content: a file of more is several frames.
  add("client", "big/atlas.txt", text(9'000'000, 40));
  auto run = publish(args(kBase));
  ASSERT_EQ(run.code, 0) << run.err;

  const json overlay = read_json(out_ / "api/v1/client/manifest");
  // The fixture's overlay has two files, readme.txt and settings.ini, and the manifest lists them
  // by path.
  ASSERT_EQ(overlay["files"].size(), 2u);
  EXPECT_EQ(overlay["files"][0]["path"], "data/readme.txt");
  EXPECT_TRUE(overlay["files"][0]["url"].get<std::string>().starts_with(std::string(kBase) + "data/"));
  const std::string client_link = overlay["baseClient"]["manifest"];
  ASSERT_TRUE(client_link.starts_with("client/")) << "manifests stay on the API host";
  const json m = read_json(out_ / client_link);

  std::map<std::string, std::string> shape;  // path -> "raw", "compressed", "pack", "plain pack"
  // Each file starts as "raw", and the two loops below overwrite those that packs or compressed
  // entries claim. A file in neither keeps "raw", which the last loop then checks.
  for (const auto& f : m["files"]) shape[f["path"]] = "raw";
  for (const auto& p : m["downloadPacks"]) {
    const bool zstd = p.contains("zstd");
    std::set<std::string> folders;
    // Packs and compressed entries name files by index into m["files"], so the order of that array
    // matters.
    for (std::size_t i : p["files"]) {
      const std::string path = m["files"][i]["path"];
      shape[path] = zstd ? "pack" : "plain pack";
      folders.insert(path.substr(0, path.rfind('/')));
    }
    EXPECT_EQ(folders.size(), 1u) << "a pack holds one folder's files";
    // A compressed pack keeps its blob's path and size under "zstd"; a plain one has them on the
    // pack itself.
    const std::string blob = fixtures::read_file(local(out_, p["baseUrl"].get<std::string>() + (zstd ? p["zstd"]["path"] : p["path"]).get<std::string>()));
    EXPECT_EQ(blob.size(), (zstd ? p["zstd"]["size"] : p["size"]).get<std::uint64_t>());
  }
  for (const auto& c : m["compressedFiles"]) {
    shape[m["files"][c["file"].get<std::size_t>()]["path"]] = "compressed";
    const std::string blob = fixtures::read_file(local(out_, c["baseUrl"].get<std::string>() + c["path"].get<std::string>()));
    const auto windows = frame_windows(blob);
    ASSERT_FALSE(windows.empty());
    if (m["files"][c["file"].get<std::size_t>()]["path"] == "big/atlas.txt") {
      // 9'000'000 bytes are one full frame of 8'388'608 and a second with the remaining 611'392.
      EXPECT_EQ(windows.size(), 2u);
    }
    // No frame may ask for more than 8 MiB of window, whatever the size of the file.
    for (auto w : windows) EXPECT_LE(w, 8u << 20) << c["path"];
  }
  EXPECT_EQ(shape["Drovnika.exe"], "raw");
  EXPECT_EQ(shape["big/movie.bin"], "raw") << "noise does not compress";
  EXPECT_EQ(shape["big/world.txt"], "compressed");
  EXPECT_EQ(shape["big/atlas.txt"], "compressed");
  EXPECT_EQ(shape["res/text_3.txt"], "pack");
  // Noise is still gathered into a pack, to save requests, but the pack has no compressed form.
  EXPECT_EQ(shape["maps/map_1.bin"], "plain pack");
  // Raw files by their path below the manifest's base.
  for (const auto& f : m["files"]) {
    if (shape[f["path"]] != "raw") continue;
    EXPECT_EQ(fixtures::read_file(local(out_, m["baseUrl"].get<std::string>() + f["path"].get<std::string>())),
              client_[f["path"]]);
  }
}

TEST_F(PublishTree, SameInputsGiveTheSameTree) {
  ASSERT_EQ(publish(args(kBase)).code, 0);
  // A copy of the inputs, with other times, into another folder.
  fs::copy(dir_ / "client", dir_ / "client2", fs::copy_options::recursive);
  fs::copy(dir_ / "overlay", dir_ / "overlay2", fs::copy_options::recursive);
  // A single job here against the default above: the order in which parallel work finishes must
  // not reach the output.
  auto run = publish({"--client", (dir_ / "client2").string(), "--overlay", (dir_ / "overlay2").string(), "--out",
                      (dir_ / "out2").string(), "--base-url", kBase, "--version", "1.0", "--jobs", "1"});
  ASSERT_EQ(run.code, 0) << run.err;
  const auto first = snapshot(out_), second = snapshot(dir_ / "out2");
  EXPECT_EQ(first.size(), second.size());
  // EXPECT_TRUE rather than EXPECT_EQ keeps megabytes of file content out of a failure message.
  EXPECT_TRUE(first == second);
}

TEST_F(PublishTree, BadInputLeavesTheTreeAsItWas) {
  ASSERT_EQ(publish(args(kBase)).code, 0);
  const auto before = snapshot(out_);
  // Two empty snapshots would compare equal and make the checks below pass for nothing.
  ASSERT_FALSE(before.empty());
  struct Case {
    const char* path;
    const char* says;
  };
  const Case cases[] = {
      {"res/a.dds.launcher_tmp", "служебное имя лаунчера"},
      {".launcher_download/pack.bin", "служебное имя лаунчера"},
      {".launcher_lock", "служебное имя лаунчера"},
      {"res/TEXT_0.txt", "differ only in letter case"},
      {"res/CON.txt", "would refuse the path"},
      {"res/name ending in a dot.", "would refuse the path"},
      {"res/what?.txt", "would refuse the path"},
      // A backslash is part of a Linux name, a separator on Windows.
      {"res/back\\slash.txt", "would refuse the path"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    // Written directly rather than through add(), so client_ keeps describing the good client.
    const fs::path bad = dir_ / "client" / c.path;
    fixtures::write_file(bad, text(5000, 99));
    auto run = publish(args(kBase));
    EXPECT_EQ(run.code, 1);
    EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
    EXPECT_TRUE(snapshot(out_) == before);
    // snapshot() skips the publisher's working folder, so leftovers there need a check of their
    // own.
    EXPECT_FALSE(fs::exists(out_ / ".velmora-publish/staging"));
    // Removed before the next case; otherwise a later run could fail because of this file instead
    // of its own.
    fs::remove(bad);
  }
  // Options the launcher cannot use.
  for (const auto& extra : std::vector<std::vector<std::string>>{
           {"--launcher", (dir_ / "client/Drovnika.exe").string(), "--launcher-version", "2.0"},
           {"--level", "22"},
           {"--status", (dir_ / "overlay/data/readme.txt").string()}}) {
    // The bad files are gone by now, so a failure here comes from the options. The output tree
    // must again be untouched.
    auto run = publish(args(kBase, extra));
    EXPECT_EQ(run.code, 1) << extra[0];
    EXPECT_TRUE(snapshot(out_) == before) << extra[0];
  }
  auto no_base = publish({"--client", (dir_ / "client").string(), "--out", out_.string()});
  EXPECT_EQ(no_base.code, 1);
  EXPECT_NE(no_base.err.find("--client needs --base-url"), std::string::npos) << no_base.err;
}

TEST_F(PublishTree, FileThatChangedSinceItsDigestIsRefused) {
  auto files = list_source(dir_ / "client");
  ASSERT_TRUE(files) << files.error();
  KnownDigests digests;
  TaskProgress progress;
  // Fills in the digest of each listed file; build_client below relies on these values.
  ASSERT_TRUE(digest_source(*files, digests, 2, progress));
  // As if each file in turn had been rewritten after its digest was taken.
  for (std::size_t i = 0; i < files->size(); ++i) {
    auto changed = *files;
    // Changes the first digit to one that surely differs: '0' becomes '1', anything else '0'. The
    // file on disk stays as it is, so the mismatch can only be found by hashing the bytes read
    // during the build. With the fixture's mix of files this reaches raw, packed and compressed
    // ones in turn.
    changed[i].sha256[0] = changed[i].sha256[0] == '0' ? '1' : '0';
    // Fresh units and a separate store for each turn, so no build starts from what another left.
    KnownUnits units;
    const fs::path store = dir_ / ("store" + std::to_string(i));
    auto built = build_client(changed, Store{store, std::nullopt}, BuildOptions{}, units, progress);
    ASSERT_FALSE(built) << changed[i].path;
    EXPECT_NE(built.error().find("changed while it was being published"), std::string::npos) << built.error();
  }
}

TEST_F(PublishTree, StatusGetsTheLauncherRelease) {
  // "extra" is a key the publisher has no use for; it must survive when the release is written
  // into the status.
  fixtures::write_file(dir_ / "status.json", R"({"project":"VELMORA","servers":[],"extra":{"kept":true}})");
  fixtures::write_file(dir_ / "news.json", R"([{"id":1,"title":"Hi"}])");
  fixtures::write_file(dir_ / "launcher.exe", noise(70'000, 50));
  auto run = publish(args(kBase, {"--status", (dir_ / "status.json").string(), "--news", (dir_ / "news.json").string(),
                                  "--launcher", (dir_ / "launcher.exe").string(), "--launcher-version", "2.1.0",
                                  "--required"}));
  ASSERT_EQ(run.code, 0) << run.err;
  const json release = read_json(out_ / "launcher.json");
  EXPECT_EQ(release["latest"], "2.1.0");
  EXPECT_EQ(release["required"], true);
  EXPECT_EQ(fixtures::read_file(local(out_, release["url"])), fixtures::read_file(dir_ / "launcher.exe"));
  const json status = read_json(out_ / "api/v1/status");
  // The release is published twice, as launcher.json and inside the status, and the two must
  // agree.
  EXPECT_EQ(status["launcher"], release);
  EXPECT_EQ(status["extra"]["kept"], true);
  // Unlike the status, the news is compared as text: it has to pass through byte for byte.
  EXPECT_EQ(fixtures::read_file(out_ / "api/v1/news"), R"([{"id":1,"title":"Hi"}])");
}

// ---- Patches of the overlay ---------------------------------------------------

// `base` with runs of other bytes in three places (about 1 %).
std::string edited(std::string base, int seed) {
  // For 400'000 bytes a run is 1'333, placed at 66'666, 200'000 and 397'334, so 3'999 bytes change
  // and the length stays. The minimum of 1 keeps a short input from coming back unedited. Each run
  // takes the next seed, so callers space their seeds by more than three.
  const std::size_t run = std::max<std::size_t>(base.size() / 300, 1);
  for (std::size_t at : {base.size() / 6, base.size() / 2, base.size() - 2 * run}) base.replace(at, run, noise(run, seed++));
  return base;
}

// Every publish in a test goes to the same out_, so the publisher finds the earlier versions there
// and can make patches from them.
class OverlayPatches : public ClientFolder {
 protected:
  // Publishes the overlay alone with `map` as "data/map.bin".
  void publish_map(const std::string& map, std::vector<std::string> extra = {}) {
    // Overwrites the previous map. The other overlay files stay the same throughout, which makes
    // them the unchanged case.
    add("overlay", "data/map.bin", map);
    std::vector<std::string> a = {"--overlay", (dir_ / "overlay").string(), "--out", out_.string(),
                                  "--base-url", kBase, "--version", "1"};
    a.insert(a.end(), extra.begin(), extra.end());
    auto run = publish(a);
    ASSERT_EQ(run.code, 0) << run.err;
  }
  json entry(const std::string& path) {
    const json manifest = read_json(out_ / "api/v1/client/manifest");
    for (const auto& f : manifest["files"])
      if (f["path"] == path) return f;
    // A missing path is recorded as a failure and gives a null value, on which contains() is
    // simply false.
    ADD_FAILURE() << path;
    return {};
  }
  // The "from" of each patch of the map, in order.
  std::vector<std::string> patched_from() {
    std::vector<std::string> out;
    // An entry without "patches" counts as an empty list, so callers can compare it directly.
    for (const auto& p : entry("data/map.bin").value("patches", json::array())) out.push_back(p["from"]);
    return out;
  }
  // The patch applied to `reference` with the launcher's decoder.
  std::string applied(const json& patch, const std::string& reference, std::uint64_t size) {
    const fs::path file = local(out_, patch["url"]);
    const std::string bytes = fixtures::read_file(file);
    EXPECT_EQ(bytes.size(), patch["size"].get<std::uint64_t>());
    std::string result;
    TaskProgress progress;
    // The decoder hands over the result in pieces, and the callback appends each one; an empty
    // VoidResult tells it to go on.
    auto done = patch::apply(
        file, reference, size,
        [&](std::span<const std::byte> b) -> VoidResult {
          result.append(reinterpret_cast<const char*>(b.data()), b.size());
          return {};
        },
        progress);
    // On an error the partial result is still returned, and the caller's comparison with the
    // expected bytes fails too.
    EXPECT_TRUE(done) << done.error().log_text();
    return result;
  }
  static std::string digest(const std::string& bytes) {
    Sha256 sha;
    sha.update(std::as_bytes(std::span(bytes.data(), bytes.size())));
    return sha.finish();
  }
};

TEST_F(OverlayPatches, AChangedFileGetsPatchesFromItsLastVersions) {
  std::vector<std::string> v = {noise(400'000, 1)};
  // Each version is an edit of the one before, with seeds 10, 20 and so on, so the changes add up
  // and a patch from an older version has more to carry.
  for (int i = 1; i < 6; ++i) v.push_back(edited(v.back(), 10 * i));
  publish_map(v[0]);
  EXPECT_FALSE(entry("data/map.bin").contains("patches")) << "a first version has nothing to patch";
  EXPECT_FALSE(entry("data/readme.txt").contains("patches"));

  publish_map(v[1]);
  // "from" is the digest of the whole old file, which is how a patch is matched to the version it
  // applies to.
  ASSERT_EQ(patched_from(), std::vector<std::string>{digest(v[0])});
  const json patch = entry("data/map.bin")["patches"][0];
  // The bound is 8'000 bytes for 3'999 changed ones.
  EXPECT_LT(patch["size"].get<std::uint64_t>(), v[1].size() / 50) << "about the size of the change";
  EXPECT_EQ(patch["sha256"], digest(fixtures::read_file(local(out_, patch["url"]))));
  EXPECT_EQ(applied(patch, v[0], v[1].size()), v[1]);
  EXPECT_FALSE(entry("data/readme.txt").contains("patches")) << "unchanged";

  // Up to three earlier versions, the latest first.
  publish_map(v[2]);
  EXPECT_EQ(patched_from(), (std::vector<std::string>{digest(v[1]), digest(v[0])}));
  publish_map(v[3]);
  publish_map(v[4]);
  // Four versions precede v[4], so v[0] has dropped out of the list.
  EXPECT_EQ(patched_from(), (std::vector<std::string>{digest(v[3]), digest(v[2]), digest(v[1])}));
  // Patches do not form a chain: k = 0, 1, 2 start from v[3], v[2], v[1], and each leads straight
  // to v[4].
  for (std::size_t k = 0; k < 3; ++k)
    EXPECT_EQ(applied(entry("data/map.bin")["patches"][k], v[3 - k], v[4].size()), v[4]) << k;

  // Published again unchanged: the same tree, nothing made anew.
  const auto before = snapshot(out_);
  publish_map(v[4]);
  EXPECT_TRUE(snapshot(out_) == before);

  // A version that comes back is patched from the one it replaced.
  publish_map(v[3], {"--patch-history", "1"});
  // v[3] was published before, yet it must not be listed as a source for itself; with a history of
  // one, only v[4] remains.
  EXPECT_EQ(patched_from(), std::vector<std::string>{digest(v[4])});
  EXPECT_EQ(applied(entry("data/map.bin")["patches"][0], v[4], v[3].size()), v[3]);
  publish_map(v[5], {"--patch-history", "0"});
  EXPECT_FALSE(entry("data/map.bin").contains("patches"));
  // A history of 0 leaves out the patches, but the publisher's record of versions is still there.
  EXPECT_TRUE(fs::is_regular_file(out_ / ".velmora-publish/history.json"));
}

TEST_F(OverlayPatches, NoPatchWhereItWouldNotPayOrIsAboveTheLimit) {
  // Rewritten entirely: a patch would be as large as the file.
  publish_map(noise(300'000, 1));
  publish_map(noise(300'000, 2));
  EXPECT_FALSE(entry("data/map.bin").contains("patches"));
  // Text that compresses to little: a patch from other bytes, smaller than
  // the file but not than its compressed form, is not kept.
  publish_map(noise(300'000, 3));
  // The old version is noise and shares nothing with the text, so a patch would have to carry the
  // new content itself.
  publish_map(text(300'000, 4));
  EXPECT_FALSE(entry("data/map.bin").contains("patches"));

  // One byte above the limit, on either side.
  std::string large = noise(patch::kMaxFileSize + 1, 5);
  publish_map(large);
  // A single flipped bit would make a tiny patch, well worth keeping, so its absence can only come
  // from the size limit.
  large[1000] ^= 1;
  publish_map(large);
  EXPECT_FALSE(entry("data/map.bin").contains("patches"));
}

}  // namespace
}  // namespace velmora::publish
