/*
 * Publishes a client folder, an overlay or both as a tree of static files. publish_tree drives the
 * rest: it checks the options and reads the operator's files, digests the sources through a cache,
 * and builds packs, patches and manifests into a staging folder. The check functions then resolve
 * each link of the new manifests back to a local file through Places and decode what is new. After
 * that the content is moved into the tree, the files that change in place are replaced, and the
 * history and cache are saved. Errors travel upward as text, and the first one ends the publish.
 */
#include "publish/tree.h"

#include <algorithm>
#include <charconv>
#include <system_error>

#include "api/records.h"
#include "config/config.h"
#include "fullinstall/stream.h"
#include "hashing/sha256.h"
#include "patch/patch.h"
#include "publish/keys.h"
#include "publish/patches.h"
#include "text/text.h"
#include "url/url.h"

namespace velmora::json {

using namespace publish;

// The strings are the member names in cache.json. The table is a function-local static, so it is
// built once, on the first call, even with several threads, and the returned reference stays
// valid.
const Fields<KnownDigest>& Record<KnownDigest>::fields() {
  static const Fields<KnownDigest> f = {
      required("size", &KnownDigest::size),
      required("seconds", &KnownDigest::seconds),
      required("nanoseconds", &KnownDigest::nanoseconds),
      required("sha256", &KnownDigest::sha256),
  };
  return f;
}

// publish_tree starts with an empty cache when this record does not read back or its version is
// not 1. A change of format that also changes the version therefore costs repeated work, not a
// failed publish.
const Fields<PublishCache>& Record<PublishCache>::fields() {
  static const Fields<PublishCache> f = {
      required("version", &PublishCache::version),
      field("digests", &PublishCache::digests),
      field("units", &PublishCache::units),
  };
  return f;
}

}  // namespace velmora::json

namespace velmora::publish {

namespace {

// The most check_unpacked reads in one step: 1,048,576 bytes. Each call has a buffer of this size,
// so eight parallel checks hold 8 MiB.
constexpr std::size_t kCheckChunk = 1 << 20;

// Hashes the bytes of the text in place, without a copy. Its results name the raw folder and the
// full-install manifest, so they must come from exactly the text that is meant.
std::string sha256_of(std::string_view text) {
  Sha256 sha;
  sha.update(std::as_bytes(std::span(text.data(), text.size())));
  return sha.finish();
}

// The error already names the file and the reason, so callers pass it on unchanged.
Expected<std::string> read_text(const fs::path& path) {
  auto text = platform::read_file(path);
  if (!text) return std::unexpected("cannot read " + platform::path_text(path) + ": " + platform::describe_error(text.error()));
  return std::move(*text);
}

bool is_release_version(std::string_view v) {
  int parts = 0;
  while (true) {
    const auto dot = v.find('.');
    const std::string_view part = v.substr(0, dot);
    if (part.empty() || !std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; }))
      return false;
    ++parts;
    if (dot == std::string_view::npos) break;
    v.remove_prefix(dot + 1);
  }
  return parts == 3;
}

// Looks only at the option values, so a mistake in them is reported before a file is read or a
// digest is taken.
Expected<void> check_options(const PublishOptions& o) {
  if (!o.client && !o.overlay) return std::unexpected("nothing to publish: give --client, --overlay or both");
  if (o.level < 1 || o.level > kMaxLevel)
    return std::unexpected("--level must be 1 to " + std::to_string(kMaxLevel));
  if (o.base_url) {
    auto parsed = url::parse(*o.base_url);
    // The result of the parse is tested first because the scheme can only be asked of a parsed
    // address. The final "/" matters because links are made by plain joining: the base, then
    // "data/" and a name.
    if (!parsed || (parsed->scheme() != "http" && parsed->scheme() != "https") || !o.base_url->ends_with('/'))
      return std::unexpected("--base-url must be an absolute http(s) address ending in \"/\": " + *o.base_url);
  } else if (o.client) {
    return std::unexpected(
        "--client needs --base-url: the full-install manifest names its files by absolute address");
  }
  if (o.launcher && !is_release_version(o.launcher->version))
    return std::unexpected("--launcher-version must be X.Y.Z: " + o.launcher->version);
  // The version becomes a string in the overlay manifest, and JSON text has to be valid UTF-8.
  if (!text::is_valid_utf8(o.version)) return std::unexpected("--version is not valid UTF-8");
  return {};
}

// The operator's status and news, read and checked before anything is
// written.
struct Replies {
  // Empty when the operator gave no such file; publish_tree then leaves the one in the tree alone.
  std::optional<std::string> status;
  std::optional<std::string> news;
};

Expected<Replies> read_replies(const PublishOptions& o) {
  Replies r;
  if (o.status) {
    auto text = read_text(*o.status);
    if (!text) return std::unexpected(text.error());
    // The decoded value serves only as a check and is dropped. The operator's own text is kept, so
    // members that the record does not know are still published.
    if (auto ok = api::decode<api::Status>(*text); !ok)
      return std::unexpected(platform::path_text(*o.status) + ": the launcher would refuse it: " + ok.error().log_text());
    r.status = std::move(*text);
  }
  if (o.news) {
    auto text = read_text(*o.news);
    if (!text) return std::unexpected(text.error());
    if (auto ok = api::decode<std::vector<api::NewsItem>>(*text); !ok)
      return std::unexpected(platform::path_text(*o.news) + ": the launcher would refuse it: " + ok.error().log_text());
    r.news = std::move(*text);
  }
  return r;
}

// The status with the launcher release as its "launcher" member.
Expected<std::string> status_with_release(const std::string& status, const api::LauncherInfo& release) {
  // The last argument turns exceptions off: text that does not parse gives a discarded value,
  // which the next line turns into an error.
  auto tree = json::Written::parse(status, nullptr, false);
  if (tree.is_discarded() || !tree.is_object()) return std::unexpected("the status is not a JSON object");
  auto member = json::write_value(release);
  if (!member) return std::unexpected(member.error());
  // Replaces a "launcher" member the operator's file may already have; the other members stay.
  tree["launcher"] = std::move(*member);
  // Writes compact text without indentation. Invalid UTF-8 in a string is replaced rather than
  // raised as an exception.
  return tree.dump(-1, ' ', false, json::Written::error_handler_t::replace);
}

// Removes a folder when the publish ends, whichever way.
class FolderGuard {
 public:
  explicit FolderGuard(fs::path folder) : folder_(std::move(folder)) {}
  // Uses the overload with an error code because an exception leaving a destructor would end the
  // program. A folder that is already gone is not an error.
  ~FolderGuard() {
    std::error_code ec;
    fs::remove_all(folder_, ec);
  }
  // A copy would remove the folder when it went out of scope, while the original still needs it.
  FolderGuard(const FolderGuard&) = delete;
  FolderGuard& operator=(const FolderGuard&) = delete;

 private:
  fs::path folder_;
};

// Where the tree's files are during a publish: new ones in the staging
// folder, older ones in the tree.
struct Places {
  fs::path out;
  fs::path staging;
  std::string link_base;  // what links start with ("" for relative ones)

  // The local file a link of ours names, and whether it is new.
  Expected<std::pair<fs::path, bool>> local(const std::string& link) const {
    // With an empty link_base this test always passes and the whole link is taken as the relative
    // path.
    if (!link.starts_with(link_base)) return std::unexpected("a link outside the tree: " + link);
    const std::string rel = link.substr(link_base.size());
    if (auto ok = check_client_path(rel); !ok) return std::unexpected("a bad link " + link + ": " + ok.error());
    // Staging is searched first, so a file present in both folders counts as new and gets the full
    // check. The flag returned with the path is what lets callers skip work on files from earlier
    // publishes.
    for (auto [folder, fresh] : {std::pair{staging, true}, std::pair{out, false}}) {
      fs::path p = stored_path(folder, rel);
      auto meta = platform::metadata(p);
      if (meta && meta->is_file) return std::pair{p, fresh};
    }
    return std::unexpected("the tree lacks " + rel);
  }
};

std::string failed(const std::string& what, const std::string& why) {
  return "the published tree would fail in the launcher: " + what + ": " + why;
}

// Size and digest of a stored file; the digest only for a new file (older
// ones were checked when they were written).
Expected<void> check_file(const Places& places, const std::string& link, std::uint64_t size, const std::string& sha256,
                          bool hash_fresh = true) {
  // The link is resolved exactly as the manifest spells it, so a wrong base or folder name shows
  // up here as a missing file.
  auto local = places.local(link);
  if (!local) return std::unexpected(failed(link, local.error()));
  auto [path, fresh] = *local;
  auto meta = platform::metadata(path);
  if (!meta || meta->size != size) return std::unexpected(failed(link, "size differs"));
  // The size has been compared by now even for older files; only the reading of their bytes is
  // saved.
  if (!fresh || !hash_fresh) return {};
  auto digest = file_sha256(path);
  if (!digest || digest->hex != sha256) return std::unexpected(failed(link, "digest differs"));
  return {};
}

// Unpacks a new pack or compressed file with the launcher's decoder and
// checks every file it yields.
Expected<void> check_unpacked(const fs::path& path, bool zstd, const fullinstall::QuarelManifest& m,
                              const std::vector<std::uint64_t>& members, const std::string& what) {
  // The members lie one after another in a single stream, so their order in the list decides which
  // bytes belong to which file. A wrong order shows up as a digest that does not match.
  auto file = platform::File::open(path, platform::File::Mode::Read);
  if (!file) return std::unexpected(failed(what, platform::describe_error(file.error())));
  fullinstall::FileReader reader(std::move(*file));
  // No place for a large window: a frame that needs one fails.
  fullinstall::WindowBudget budget(0);
  fullinstall::ZstdReader decoder(reader, &budget, [] { return true; });
  // A pack stored without compression is read straight from the file; otherwise the bytes go
  // through the decoder, which draws on the same reader.
  fullinstall::ByteStream& stream = zstd ? static_cast<fullinstall::ByteStream&>(decoder) : reader;
  std::vector<std::byte> buffer(kCheckChunk);
  for (std::uint64_t index : members) {
    const fullinstall::QuarelFile& f = m.files[index];
    Sha256 sha;
    std::uint64_t left = f.size;
    while (left > 0) {
      // Never asks for more than the current member still needs, so a read cannot run into the
      // next one. A member of 2.5 MiB takes at least three reads, of at most 1 MiB, 1 MiB and 0.5
      // MiB; an empty one takes none and must have the digest of no bytes.
      auto n = stream.read(std::span(buffer.data(), static_cast<std::size_t>(std::min<std::uint64_t>(left, buffer.size()))));
      if (!n) return std::unexpected(failed(what, n.error()));
      // A read of zero bytes means the end of the stream. Without this test a short pack would
      // keep the loop running for ever.
      if (*n == 0) return std::unexpected(failed(what, "ends before " + f.path));
      sha.update(std::span(buffer.data(), *n));
      left -= *n;
    }
    if (sha.finish() != f.sha256) return std::unexpected(failed(what, f.path + " unpacks to other bytes"));
  }
  // Asks for one byte past the last member: the stream must end exactly there.
  auto rest = stream.read(std::span(buffer.data(), 1));
  if (!rest) return std::unexpected(failed(what, rest.error()));
  if (*rest != 0) return std::unexpected(failed(what, "holds more than its files"));
  return {};
}

// The full-install manifest as the launcher reads it, and every new pack,
// blob and compressed file unpacked.
Expected<void> check_client_manifest(const Places& places, const std::string& text, unsigned jobs) {
  // Both checks come before the loops below, which use the file indexes from packs and compressed
  // files directly.
  auto m = fullinstall::parse_client_manifest(text);
  if (!m) return std::unexpected(failed("the full-install manifest", m.error().log_text()));
  if (auto ok = fullinstall::validate_client_manifest(*m); !ok)
    return std::unexpected(failed("the full-install manifest", ok.error().log_text()));
  struct Item {
    std::string link;
    std::uint64_t size;
    std::string sha256;
    bool zstd;
    std::vector<std::uint64_t> members;
  };
  std::vector<Item> items;
  // Marks the files that a pack or a compressed file delivers. With five files, a pack of 0 and 1
  // and a compressed file for 3, files 2 and 4 stay unmarked and are checked as raw files.
  std::vector<bool> covered(m->files.size());
  for (const auto& p : m->download_packs) {
    for (auto i : p.files) covered[i] = true;
    if (p.zstd) {
      // The address nearest to the entry wins: that of the compressed form, then that of the pack,
      // then the manifest's own.
      const auto& base = p.zstd->base_url ? p.zstd->base_url : p.base_url;
      items.push_back({base.value_or(m->base_url) + p.zstd->path, p.zstd->size, p.zstd->sha256, true, p.files});
    } else {
      items.push_back({p.base_url.value_or(m->base_url) + p.path, p.size, p.sha256, false, p.files});
    }
  }
  for (const auto& c : m->compressed_files) {
    covered[c.file] = true;
    items.push_back({c.base_url.value_or(m->base_url) + c.path, c.size, c.sha256, true, {c.file}});
  }
  // Raw files get an empty member list, which tells the check below to compare their digest
  // directly instead of unpacking.
  for (std::size_t i = 0; i < m->files.size(); ++i)
    if (!covered[i]) items.push_back({m->base_url + m->files[i].path, m->files[i].size, m->files[i].sha256, false, {}});
  return parallel_for(items.size(), jobs, [&](std::size_t n) -> Expected<void> {
    const Item& item = items[n];
    // What is unpacked below is checked by the digests of the files it
    // yields; its own digest was taken as it was written.
    if (auto ok = check_file(places, item.link, item.size, item.sha256, item.members.empty()); !ok) return ok;
    // Used without a test for failure because check_file has just resolved the same link.
    auto local = places.local(item.link);
    if (!local->second || item.members.empty()) return {};
    return check_unpacked(local->first, item.zstd, *m, item.members, item.link);
  });
}

// A new patch applied with the launcher's decoder to the version it starts
// from: it must give the file's bytes.
Expected<void> check_patch(const Places& places, const api::ManifestFile& f, const api::ManifestPatch& p) {
  if (auto ok = check_file(places, p.url, p.size, p.sha256); !ok) return ok;
  auto local = places.local(p.url);
  if (!local->second) return {};
  // p.from is the digest of the earlier version, and content is stored under its digest, so the
  // starting bytes can be found without knowing their path. The base goes in front because local()
  // takes it off again.
  auto reference = places.local(places.link_base + "data/" + content_name(p.from));
  if (!reference) return std::unexpected(failed(p.url, reference.error()));
  auto view = platform::FileView::open(reference->first);
  if (!view) return std::unexpected(failed(p.url, platform::describe_error(view.error())));
  Sha256 sha;
  TaskProgress quiet;
  auto applied = patch::apply(
      local->first, view->text(), f.size,
      [&](std::span<const std::byte> bytes) -> VoidResult {
        sha.update(bytes);
        return {};
      },
      quiet);
  if (!applied) return std::unexpected(failed(p.url, applied.error().log_text()));
  if (sha.finish() != f.sha256) return std::unexpected(failed(p.url, "the patch gives other bytes than " + f.path));
  return {};
}

Expected<void> check_overlay_manifest(const Places& places, const std::string& text, unsigned jobs) {
  auto m = api::decode<api::Manifest>(text);
  if (!m) return std::unexpected(failed("the overlay manifest", m.error().log_text()));
  return parallel_for(m->files.size(), jobs, [&](std::size_t i) -> Expected<void> {
    const api::ManifestFile& f = m->files[i];
    if (auto ok = check_client_path(f.path); !ok) return std::unexpected(failed(f.path, ok.error()));
    if (auto ok = check_file(places, f.url, f.size, f.sha256); !ok) return ok;
    // A file without patches has no list at all; the empty vector stands in for it.
    for (const api::ManifestPatch& p : f.patches.value_or(std::vector<api::ManifestPatch>{}))
      if (auto ok = check_patch(places, f, p); !ok) return ok;
    return {};
  });
}

// Moves every file below `from` to the same place below `to`.
Expected<std::pair<std::uint64_t, std::uint64_t>> move_files(const fs::path& from, const fs::path& to) {
  std::uint64_t files = 0, bytes = 0;
  std::error_code ec;
  // Nothing staged is a normal result, reported as zero files and zero bytes.
  if (!fs::exists(from, ec)) return std::pair{files, bytes};
  // The paths are collected before anything is moved, so the walk does not run over folders that
  // are changing under it.
  std::vector<fs::path> found;
  for (fs::recursive_directory_iterator it(from, ec); !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
    if (it->is_regular_file(ec)) found.push_back(it->path());
  if (ec) return std::unexpected("cannot list " + platform::path_text(from) + ": " + ec.message());
  for (const fs::path& p : found) {
    const fs::path target = to / p.lexically_relative(from);
    fs::create_directories(target.parent_path(), ec);
    // The size must be read before the move, since nothing is left at the old path afterwards.
    auto meta = platform::metadata(p);
    if (auto moved = platform::move_replace(p, target))
      return std::unexpected("cannot move into " + platform::path_text(target) + ": " + platform::describe_error(moved));
    ++files;
    bytes += meta ? meta->size : 0;
  }
  return std::pair{files, bytes};
}

Expected<void> write_file(const fs::path& path, std::string_view text) {
  if (auto ok = write_atomic(path, text); !ok)
    return std::unexpected("cannot write " + platform::path_text(path) + ": " + ok.error().log_text());
  return {};
}

// The overlay's history; a missing or damaged one starts afresh (it only
// costs the patches from versions it forgot).
History read_history(const fs::path& path) {
  if (auto text = platform::read_file(path))
    if (auto read = json::read<History>(*text); read && read->version == 1) return std::move(*read);
  return History{};
}

Expected<std::vector<SourceFile>> listed_and_digested(const std::optional<fs::path>& folder, KnownDigests& known,
                                                      unsigned jobs, ProgressSink& progress, bool hash_missing) {
  // A folder that was not given yields an empty list, so publish_tree can use the client and
  // overlay lists without asking whether they exist.
  if (!folder) return std::vector<SourceFile>{};
  auto files = list_source(*folder);
  if (!files) return files;
  if (auto ok = digest_source(*files, known, jobs, progress, hash_missing); !ok) return std::unexpected(ok.error());
  return files;
}

}  // namespace

// Up to the first move_files call new files go only into staging, so a return before that point
// leaves the published files untouched. Without an overlay the overlay manifest is still written,
// with an empty file list and the link to the full-install manifest.
Expected<PublishReport> publish_tree(const PublishOptions& o, ProgressSink& progress) {
  if (auto ok = check_options(o); !ok) return std::unexpected(ok.error());
  auto replies = read_replies(o);
  if (!replies) return std::unexpected(replies.error());
  // The key is read before the long work, so an unreadable one fails at once. Without a key,
  // sign_beside does nothing and reports success.
  std::optional<signing::SigningKey> key;
  if (o.signing_key) {
    auto read = read_signing_key(*o.signing_key);
    if (!read) return std::unexpected(read.error());
    key = std::move(*read);
  }
  // The detached signature of a manifest's text, written beside it.
  auto sign_beside = [&key](const fs::path& file, const std::string& text) -> Expected<void> {
    if (!key) return {};
    return write_file(with_suffix(file, signing::kSignatureSuffix), key->sign(text) + "\n");
  };

  const fs::path work = o.out / kWorkFolder;
  const fs::path cache_path = work / "cache.json";
  PublishCache cache;
  if (auto text = platform::read_file(cache_path)) {
    // A damaged cache only costs digests.
    if (auto read = json::read<PublishCache>(*text); read && read->version == 1) cache = std::move(*read);
  }

  progress.set_status("Хеширование файлов");
  // Client files the cache does not know are digested while they are built.
  auto client = listed_and_digested(o.client, cache.digests, o.jobs, progress, false);
  if (!client) return std::unexpected(client.error());
  auto overlay = listed_and_digested(o.overlay, cache.digests, o.jobs, progress, true);
  if (!overlay) return std::unexpected(overlay.error());
  // A list of one, so that the launcher file can go through the same digest and store functions as
  // the other sources; its results are at index 0.
  std::vector<SourceFile> release;
  if (o.launcher) {
    auto meta = platform::metadata(o.launcher->file);
    if (!meta || !meta->is_file) return std::unexpected(platform::path_text(o.launcher->file) + " is not a file");
    release.push_back({"launcher", o.launcher->file, meta->size, meta->modified, {}});
    if (auto ok = digest_source(release, cache.digests, o.jobs, progress); !ok) return std::unexpected(ok.error());
  }

  const fs::path staging = work / "staging";
  std::error_code ec;
  // Files left by an interrupted run must go first: places.local would take them for new ones, and
  // move_files would carry them into the tree.
  fs::remove_all(staging, ec);
  FolderGuard staging_guard(staging);
  const Places places{o.out, staging, o.base_url.value_or("")};
  const Store store{staging / "data", o.out / "data"};

  PublishReport report;
  report.files = client->size() + overlay->size();
  api::Manifest overlay_manifest;
  overlay_manifest.version = o.version;
  // Stays empty when no client is given; the check and the writing further down use that as their
  // condition.
  std::string client_text;
  if (o.client) {
    progress.set_status("Сборка клиента (файлов: " + std::to_string(client->size()) + ")");
    BuildOptions build{Layout::Measured, o.level, o.jobs, o.version};
    auto built = build_client(*client, store, build, cache.units, progress);
    if (!built) return std::unexpected(built.error());
    // Must follow build_client, since client files unknown to the cache had no digest until then.
    remember_digests(*client, cache.digests);
    // The raw files by path, in a folder named after the set of them.
    std::string listing;
    // One line of digest and path per raw file, whose hash gives the folder name (its first 16 hex
    // digits). The same files in the same order give the same folder again, while a changed or
    // renamed file gives a new one, so paths named by an older manifest keep their bytes.
    for (std::size_t i : built->raw) listing += (*client)[i].sha256 + " " + (*client)[i].path + "\n";
    const std::string raw_folder = "raw/" + sha256_of(listing).substr(0, 16) + "/";
    // Each raw file is linked unless an earlier publish left it there.
    for (std::size_t i : built->raw) {
      const SourceFile& f = (*client)[i];
      auto there = platform::metadata(stored_path(o.out, raw_folder + f.path));
      // Comparing the size is enough to find a missing or incomplete file, because the digests are
      // already part of the folder's name.
      if (!there || !there->is_file || there->size != f.size) {
        auto data = places.local(places.link_base + "data/" + content_name(f.sha256));
        if (!data) return std::unexpected(data.error());
        const fs::path target = stored_path(staging, raw_folder + f.path);
        fs::create_directories(target.parent_path(), ec);
        if (auto linked = platform::link_or_copy(data->first, target))
          return std::unexpected("cannot write " + platform::path_text(target) + ": " + platform::describe_error(linked));
      }
    }
    fullinstall::QuarelManifest& m = built->manifest;
    // The manifest's own address serves the raw files by path. Packs and compressed files lie
    // under their digests in data/, so each gets an address that overrides it.
    m.base_url = *o.base_url + raw_folder;
    for (auto& p : m.download_packs) p.base_url = *o.base_url + "data/";
    for (auto& c : m.compressed_files) c.base_url = *o.base_url + "data/";
    auto text = write_json(m);
    if (!text) return std::unexpected(text.error());
    client_text = std::move(*text);
    // The name is the digest of this text, so the text that is checked, signed and written below
    // must stay exactly the same.
    report.client_manifest = "client/" + sha256_of(client_text) + ".json";
    overlay_manifest.base_client = api::BaseClient{report.client_manifest, std::nullopt};
  }

  progress.set_status("Копирование оверлея (файлов: " + std::to_string(overlay->size()) + ")");
  auto stored = store_files(*overlay, store, o.jobs, progress);
  if (!stored) return std::unexpected(stored.error());
  // The history is advanced in memory only; its file is replaced after the manifests, so a failed
  // publish does not record versions that never came out.
  History history = read_history(work / kHistoryFile);
  advance_history(history, *overlay, o.patch_history);
  progress.set_status("Создание патчей");
  auto patches = make_patches(*overlay, history, store, o.level, o.jobs, progress);
  if (!patches) return std::unexpected(patches.error());
  for (std::size_t i = 0; i < overlay->size(); ++i) {
    const SourceFile& f = (*overlay)[i];
    overlay_manifest.files.push_back({f.path, f.size, f.sha256, places.link_base + "data/" + (*stored)[i].name});
    // Leaves the patch list absent rather than empty for a file that has none. The results in
    // stored and patches are matched to the overlay by index.
    if ((*patches)[i].empty()) continue;
    auto& listed = overlay_manifest.files.back().patches.emplace();
    for (const FilePatch& p : (*patches)[i])
      listed.push_back({p.from, places.link_base + "data/" + p.patch.name, p.patch.size, p.patch.sha256});
  }
  auto overlay_text = write_json(overlay_manifest);
  if (!overlay_text) return std::unexpected(overlay_text.error());

  std::optional<std::string> release_text;
  if (o.launcher) {
    auto kept = store_files(release, store, o.jobs, progress);
    if (!kept) return std::unexpected(kept.error());
    api::LauncherInfo info{o.launcher->version, places.link_base + "data/" + (*kept)[0].name, release[0].sha256,
                           o.launcher->required};
    // The signature covers the version and the digest together, so both must be set before this
    // line, and the record can be turned into text only after it.
    if (key) info.signature = key->sign(signing::release_message(info.latest, info.sha256));
    auto text = write_json(info);
    if (!text) return std::unexpected(text.error());
    release_text = std::move(*text);
    if (replies->status) {
      auto merged = status_with_release(*replies->status, info);
      if (!merged) return std::unexpected(merged.error());
      // The merged text replaces the operator's, so the later check and the write both see the
      // status as it will be served.
      replies->status = std::move(*merged);
    }
  }

  // Everything new is in the staging folder: read it back as the launcher
  // will before anything is announced.
  progress.set_status("Проверка результата");
  progress.begin(0);
  if (!client_text.empty())
    if (auto ok = check_client_manifest(places, client_text, o.jobs); !ok) return std::unexpected(ok.error());
  if (auto ok = check_overlay_manifest(places, *overlay_text, o.jobs); !ok) return std::unexpected(ok.error());
  if (release_text) {
    // Reads the record back from its text, so the link and digest being checked are the ones that
    // will be written.
    auto info = api::decode<api::LauncherInfo>(*release_text);
    if (!info) return std::unexpected(failed(kReleasePath, info.error().log_text()));
    if (auto ok = check_file(places, info->url, release[0].size, info->sha256); !ok) return std::unexpected(ok.error());
  }
  if (replies->status)
    if (auto ok = api::decode<api::Status>(*replies->status); !ok)
      return std::unexpected(failed(kStatusPath, ok.error().log_text()));

  // New content first: nothing that the current manifests name changes.
  auto moved = move_files(staging / "data", o.out / "data");
  if (!moved) return std::unexpected(moved.error());
  // Counts what was moved into data/; the raw files by path are not included.
  report.new_files = moved->first;
  report.new_bytes = moved->second;
  if (fs::exists(staging / "raw", ec)) {
    if (auto raw = move_files(staging / "raw", o.out / "raw"); !raw) return std::unexpected(raw.error());
  }
  if (!client_text.empty()) {
    const fs::path file = stored_path(o.out, report.client_manifest);
    // The signature goes first, so a newly named manifest does not appear without it.
    if (auto ok = sign_beside(file, client_text); !ok) return std::unexpected(ok.error());
    if (auto ok = write_file(file, client_text); !ok) return std::unexpected(ok.error());
  }
  // Then the files that change in place, the overlay manifest last.
  if (release_text)
    if (auto ok = write_file(o.out / kReleasePath, *release_text); !ok) return std::unexpected(ok.error());
  if (replies->status)
    if (auto ok = write_file(stored_path(o.out, kStatusPath), *replies->status); !ok) return std::unexpected(ok.error());
  if (replies->news)
    if (auto ok = write_file(stored_path(o.out, kNewsPath), *replies->news); !ok) return std::unexpected(ok.error());
  // A launcher that reads the manifest between these two replacements finds
  // that its signature does not match and refuses it; its next try succeeds.
  const fs::path manifest_file = stored_path(o.out, kOverlayManifestPath);
  if (auto ok = sign_beside(manifest_file, *overlay_text); !ok) return std::unexpected(ok.error());
  if (auto ok = write_file(manifest_file, *overlay_text); !ok) return std::unexpected(ok.error());
  // Unsigned now: an earlier signature would only be a wrong one.
  if (!key) (void)platform::remove_file(with_suffix(manifest_file, signing::kSignatureSuffix));

  // The history after what it describes is published.
  if (auto text = json::write(history)) {
    if (auto ok = write_file(work / kHistoryFile, *text); !ok) return std::unexpected(ok.error());
  }
  // The cache last: it only saves work.
  if (auto text = json::write(cache)) {
    if (auto ok = write_file(cache_path, *text); !ok) return std::unexpected(ok.error());
  }
  return report;
}

}  // namespace velmora::publish
