/*
 * Turns a list of source files into stored downloads plus the manifest that describes them.
 * build_client plans units of files, skips those known from an earlier build and still stored, and
 * lets one Builder make the rest in parallel, with the bytes flowing from read_members into an
 * Output, directly or through a FrameWriter. The measured layout decides compression by the result
 * and names files by digest; the fixed layout decides by position and uses set names. Digests
 * missing from the source list are filled in while reading, so manifest and unit keys are made
 * after the build. store_files uses the same Builder to keep files plain.
 */
#include "publish/client.h"

#include <zstd.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <mutex>

#include "hashing/sha256.h"
#include "platform/platform.h"

namespace velmora::json {

using namespace publish;

const Fields<Stored>& Record<Stored>::fields() {
  static const Fields<Stored> f = {
      required("name", &Stored::name),
      required("size", &Stored::size),
      required("sha256", &Stored::sha256),
  };
  return f;
}

// A unit that is stored plain has no zstd entry, so that field is not a required one.
const Fields<UnitOutput>& Record<UnitOutput>::fields() {
  static const Fields<UnitOutput> f = {
      required("plain", &UnitOutput::plain),
      field("zstd", &UnitOutput::zstd),
  };
  return f;
}

}  // namespace velmora::json

namespace velmora::publish {

namespace {

constexpr std::size_t kReadChunk = 1 << 20;
// The payload of the skippable frame of the fixed layout.
constexpr std::string_view kSkippablePayload = "velmora-devserver skippable frame";

std::span<const std::byte> bytes_of(const void* data, std::size_t n) {
  return {static_cast<const std::byte*>(data), n};
}

std::string io_text(const fs::path& path, const std::error_code& ec) {
  return platform::path_text(path) + ": " + platform::describe_error(ec);
}

// One file being written: its bytes go to the disk and into a digest.
class Output {
 public:
  Expected<void> open(const fs::path& path) {
    path_ = path;
    std::error_code ec;
    // The error code is not looked at: if the folder could not be made, opening the file below
    // fails and that error is reported.
    fs::create_directories(path.parent_path(), ec);
    auto file = platform::File::open(path, platform::File::Mode::WriteTruncate);
    if (!file) return std::unexpected("cannot write " + io_text(path, file.error()));
    file_ = std::move(*file);
    return {};
  }
  // Counts and digests only.
  void measure_only() { path_.clear(); }

  // With no open file the bytes are still counted and digested. Size and digest advance after the
  // disk write has succeeded, so they describe what the file received.
  Expected<void> write(std::span<const std::byte> bytes) {
    if (file_.is_open()) {
      if (auto ec = file_.write_all(bytes)) return std::unexpected("cannot write " + io_text(path_, ec));
    }
    sha_.update(bytes);
    size_ += bytes.size();
    return {};
  }

  // Closes before reporting, so that an error which shows up at close still fails the unit. The
  // name in the result is left empty, because a content name can be formed only from the digest
  // returned here; the caller fills it in.
  Expected<Stored> finish() {
    if (file_.is_open()) {
      if (auto ec = file_.close()) return std::unexpected("cannot write " + io_text(path_, ec));
    }
    return Stored{{}, size_, sha_.finish()};
  }

  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
  platform::File file_;
  Sha256 sha_;
  std::uint64_t size_ = 0;
};

struct ZstdFree {
  void operator()(ZSTD_CCtx* c) const { ZSTD_freeCCtx(c); }
};

// Cuts the bytes it is given into Zstandard frames of `frame_size` bytes of
// content (the last one shorter) and writes them to an Output.
class FrameWriter {
 public:
  // A frame size of 0 is raised to 1, since add() would otherwise take 0 bytes per round and never
  // end. The Output is held by reference and must outlive the writer.
  FrameWriter(Output& out, int level, std::uint64_t frame_size, bool skippable_after_first)
      : out_(out), ctx_(ZSTD_createCCtx()), frame_size_(std::max<std::uint64_t>(frame_size, 1)),
        skippable_(skippable_after_first) {
    // The level stays set on the context, so it applies to each later ZSTD_compress2 call.
    ZSTD_CCtx_setParameter(ctx_.get(), ZSTD_c_compressionLevel, level);
    pending_.reserve(static_cast<std::size_t>(frame_size_));
  }

  Expected<void> add(std::span<const std::byte> data) {
    while (!data.empty()) {
      // pending_ is below a full frame here, so at least one byte is taken. With a frame size of
      // 5, 3 bytes pending and 4 arriving, 2 are taken to fill the frame, it is written, and the
      // other 2 wait in pending_.
      const std::size_t take = std::min<std::size_t>(data.size(), frame_size_ - pending_.size());
      pending_.insert(pending_.end(), data.begin(), data.begin() + static_cast<std::ptrdiff_t>(take));
      data = data.subspan(take);
      if (pending_.size() == frame_size_)
        if (auto ok = frame(); !ok) return ok;
    }
    return {};
  }

  // The last frame (an empty one when nothing came at all).
  Expected<void> finish() {
    // Content that is an exact multiple of the frame size leaves nothing pending, and then no
    // extra empty frame is added. The frames_ test makes empty input still yield a valid Zstandard
    // stream.
    if (!pending_.empty() || frames_ == 0) return frame();
    return {};
  }

 private:
  Expected<void> frame() {
    // ZSTD_compressBound gives the worst-case size, so a frame that does not shrink still fits in
    // one call.
    compressed_.resize(ZSTD_compressBound(pending_.size()));
    const std::size_t n =
        ZSTD_compress2(ctx_.get(), compressed_.data(), compressed_.size(), pending_.data(), pending_.size());
    if (ZSTD_isError(n)) return std::unexpected(std::string("zstd: ") + ZSTD_getErrorName(n));
    pending_.clear();
    if (auto ok = out_.write(bytes_of(compressed_.data(), n)); !ok) return ok;
    // The skippable frame goes out once, right behind the first content frame. Decoders step over
    // it, but it passes through out_ and so counts in the size and digest of the blob.
    if (++frames_ == 1 && skippable_) {
      std::string skip;
      // The header is the magic number and the payload length, both 32-bit little-endian. The
      // magic comes out as 5A 2A 4D 18, and the payload's 33 characters as 21 00 00 00.
      for (std::uint32_t v : {0x184D2A5Au, static_cast<std::uint32_t>(kSkippablePayload.size())})
        for (int i = 0; i < 4; ++i) skip += static_cast<char>((v >> (8 * i)) & 0xff);
      skip += kSkippablePayload;
      return out_.write(bytes_of(skip.data(), skip.size()));
    }
    return {};
  }

  Output& out_;
  std::unique_ptr<ZSTD_CCtx, ZstdFree> ctx_;
  std::uint64_t frame_size_;
  bool skippable_;
  std::vector<std::byte> pending_;
  std::vector<std::byte> compressed_;
  int frames_ = 0;
};

// A pack, or a file that travels alone.
struct Unit {
  enum class Kind { Pack, Single, Raw };
  Kind kind = Kind::Pack;
  // Indices into the source list, in the order in which their bytes are joined. plan_units puts an
  // index in at most one unit, which lets parallel jobs fill in file digests without a lock.
  std::vector<std::size_t> files;
  // Sum of the listed sizes of the files, before compression.
  std::uint64_t size = 0;
  // Fixed layout: the shape chosen by rule and the names.
  std::optional<bool> compress;  // none: measured
  std::string plain_name;
  std::string blob_name;
};

std::string three_digits(std::size_t n) {
  char text[24];
  std::snprintf(text, sizeof text, "%03zu", n);
  return text;
}

// "data/maps/a.bin" gives "data/maps"; a path without a slash gives an empty string.
std::string folder_of(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

// "data/maps/a.bin" gives "data". A path without a slash would come back whole, but the fixed
// layout, which uses this, leaves such files out of packs.
std::string top_folder_of(const std::string& path) { return path.substr(0, path.find('/')); }

// Groups small files into packs: consecutive files (path order) whose
// `group` is the same, up to kPackLimit bytes.
template <class GroupOf>
void add_packs(std::vector<Unit>& units, const std::vector<SourceFile>& files, const std::vector<std::size_t>& small,
               GroupOf group_of) {
  std::string group;
  Unit* pack = nullptr;
  for (std::size_t i : small) {
    const std::string g = group_of(files[i].path);
    // A group that comes back after another one starts a new pack: a/b.txt, a/b/c and a/c.txt,
    // grouped by folder, make three packs. A file that is itself over the limit still gets a pack,
    // since the limit is tested before adding to an existing one.
    if (!pack || g != group || pack->size + files[i].size > kPackLimit) {
      units.push_back({Unit::Kind::Pack, {}, 0, {}, {}, {}});
      // push_back may move the units, so the pointer is taken afresh after each one and not used
      // across the next.
      pack = &units.back();
      group = g;
    }
    pack->files.push_back(i);
    pack->size += files[i].size;
  }
}

// Sorts files into units by path and size alone, without reading them. Packs come first and single
// files after them, both in list order. In the fixed layout some files end up in no unit, and
// build_client later lists those as raw.
std::vector<Unit> plan_units(const std::vector<SourceFile>& files, Layout layout) {
  std::vector<Unit> singles;
  std::vector<std::size_t> small;
  bool next_compressed = true;
  for (std::size_t i = 0; i < files.size(); ++i) {
    const SourceFile& f = files[i];
    if (layout == Layout::Fixed) {
      if (f.path.find('/') == std::string::npos) continue;  // raw, served from the client folder
      if (f.size >= kSingleFileSize) {
        // Large files alternate: the first is compressed, the second gets no unit, the third is
        // compressed again. The number in the name is the index in the source list, so index 7
        // gives file-007.zst.
        if (next_compressed) singles.push_back({Unit::Kind::Single, {i}, f.size, true, {}, "file-" + three_digits(i) + ".zst"});
        next_compressed = !next_compressed;
        continue;
      }
    } else {
      // The game executable is kept as a raw unit whatever its size, so it is neither packed nor
      // compressed.
      if (f.path == kGameExeName) {
        singles.push_back({Unit::Kind::Raw, {i}, f.size, {}, {}, {}});
        continue;
      }
      if (f.size >= kSingleFileSize) {
        singles.push_back({Unit::Kind::Single, {i}, f.size, {}, {}, {}});
        continue;
      }
    }
    small.push_back(i);
  }
  std::vector<Unit> units;
  if (layout == Layout::Fixed) {
    add_packs(units, files, small, top_folder_of);
    for (std::size_t p = 0; p < units.size(); ++p) {
      // Even packs are compressed and odd ones are plain: pack-000.bin.zst, then pack-001.bin.
      // This runs before the singles are appended, so the numbers count packs alone.
      units[p].compress = p % 2 == 0;
      units[p].plain_name = "pack-" + three_digits(p) + ".bin";
      units[p].blob_name = units[p].plain_name + ".zst";
    }
  } else {
    add_packs(units, files, small, folder_of);
  }
  units.insert(units.end(), singles.begin(), singles.end());
  return units;
}

// The key of a unit's inputs: what it holds and how it is compressed.
std::string unit_key(const Unit& unit, const std::vector<SourceFile>& files, int level) {
  // Needs the digest of each file in the unit. Kind, level and frame size are part of the key, so
  // changing one of them makes earlier results miss. Paths are not, so renamed files with the same
  // content in the same order still match.
  Sha256 sha;
  std::string head = "velmora-publish unit 1 kind " + std::to_string(static_cast<int>(unit.kind)) + " level " +
                     std::to_string(level) + " frame " + std::to_string(kFrameContent) + "\n";
  sha.update(bytes_of(head.data(), head.size()));
  for (std::size_t i : unit.files) {
    const std::string line = files[i].sha256 + " " + std::to_string(files[i].size) + "\n";
    sha.update(bytes_of(line.data(), line.size()));
  }
  return sha.finish();
}

// Shared by all jobs of a run. It keeps references to the file list, store, options and progress
// sink, which must outlive it. build() may run at once for different units as long as they have no
// file in common and different numbers.
class Builder {
 public:
  Builder(std::vector<SourceFile>& files, const Store& store, const BuildOptions& options,
          ProgressSink& progress)
      : files_(files), store_(store), options_(options), progress_(progress) {}

  // Builds one unit.
  Expected<UnitOutput> build(const Unit& unit, std::size_t number) {
    // The number keeps the temporary files of parallel jobs apart.
    const fs::path temp = store_.write_to / ("tmp-" + std::to_string(number));
    // A set compress value marks a unit of the fixed layout; in the measured layout it stays
    // empty.
    const bool fixed = unit.compress.has_value();
    // An empty unit of the measured layout goes straight to the plain form, as there is nothing to
    // shrink.
    const bool try_zstd = unit.kind != Unit::Kind::Raw && (fixed ? *unit.compress : unit.size > 0);
    UnitOutput out;
    if (try_zstd) {
      Output blob;
      // Fixed names are known beforehand and written in place. A content name depends on the
      // digest, so that output starts as a temporary file.
      if (auto ok = blob.open(fixed ? store_.write_to / unit.blob_name : temp); !ok) return std::unexpected(ok.error());
      // Halving, rounded up, gives at least two content frames from 2 bytes on: 11 bytes become
      // frames of 6 and 5, and 3 bytes become 2 and 1. Larger units are capped at kFixedFrameSize
      // per frame.
      const std::uint64_t frame =
          fixed ? (unit.size >= 2 ? std::min<std::uint64_t>(kFixedFrameSize, (unit.size + 1) / 2) : 1) : kFrameContent;
      FrameWriter writer(blob, options_.level, frame, fixed);
      // With a fixed shape a plain pack is written as it is read.
      auto plain = read_members(unit, [&](std::span<const std::byte> b) { return writer.add(b); }, true);
      if (!plain) return std::unexpected(plain.error());
      if (auto ok = writer.finish(); !ok) return std::unexpected(ok.error());
      auto stored = blob.finish();
      if (!stored) return std::unexpected(stored.error());
      out.plain = *plain;
      // Multiplying avoids the rounding of a division. If kKeepPercent were 90, 1000 plain bytes
      // would have to come down to 900 or fewer to be kept compressed.
      if (fixed || stored->size * 100 <= plain->size * kKeepPercent) {
        stored->name = fixed ? unit.blob_name : content_name(stored->sha256);
        if (!fixed)
          if (auto ok = place(temp, *stored); !ok) return std::unexpected(ok.error());
        // The plain form is described even though just the compressed file is stored, since the
        // manifest gives a pack's plain size and digest as well.
        out.plain.name = fixed ? unit.plain_name : content_name(out.plain.sha256);
        out.zstd = *stored;
        return out;
      }
      // Compression gained too little. The attempt is dropped and the same temporary name is used
      // again for the plain copy.
      std::error_code ec;
      fs::remove(temp, ec);
    }
    // Sent plain: a copy of the bytes, checked against what they were.
    if (fixed && unit.kind != Unit::Kind::Pack) return std::unexpected("raw files are not built");
    Output plain;
    if (auto ok = plain.open(fixed ? store_.write_to / unit.plain_name : temp); !ok) return std::unexpected(ok.error());
    // After a compression attempt this is a second read of the same files, whose bytes were
    // counted the first time, so progress is not advanced again.
    auto copied = read_members(unit, [&](std::span<const std::byte> b) { return plain.write(b); }, !try_zstd);
    if (!copied) return std::unexpected(copied.error());
    auto stored = plain.finish();
    if (!stored) return std::unexpected(stored.error());
    // The digest of the first read must match the second, or the files changed in between.
    if (try_zstd && stored->sha256 != out.plain.sha256) return std::unexpected(changed(unit));
    stored->name = fixed ? unit.plain_name : content_name(stored->sha256);
    if (!fixed)
      if (auto ok = place(temp, *stored); !ok) return std::unexpected(ok.error());
    return UnitOutput{*stored, std::nullopt};
  }

  // Whether the store has everything of an earlier build of a unit.
  bool has(const UnitOutput& out) const {
    // Checks the file that was really stored: the compressed one if there is one, else the plain
    // one.
    const Stored& s = out.zstd ? *out.zstd : out.plain;
    return exists(s) != Where::Nowhere;
  }

  std::vector<Stored> take_written() { return std::move(written_); }

 private:
  enum class Where { Nowhere, Published, Written };

  Where exists(const Stored& s) const {
    // A match is a regular file with the right name and size; its content is not read again.
    auto has = [&](const fs::path& folder) {
      auto meta = platform::metadata(stored_path(folder, s.name));
      return meta && meta->is_file && meta->size == s.size;
    };
    if (has(store_.write_to)) return Where::Written;
    if (store_.published && has(*store_.published)) return Where::Published;
    return Where::Nowhere;
  }

  // Moves a finished temporary file to its content name, unless the store
  // has that content already.
  Expected<void> place(const fs::path& temp, const Stored& stored) {
    std::error_code ec;
    // Content already in either folder is not stored twice, and it is not listed as written.
    if (exists(stored) != Where::Nowhere) {
      fs::remove(temp, ec);
      return {};
    }
    const fs::path target = stored_path(store_.write_to, stored.name);
    fs::create_directories(target.parent_path(), ec);
    // The file gets its content name only once it is complete and closed.
    if (auto moved = platform::move_replace(temp, target)) return std::unexpected("cannot write " + io_text(target, moved));
    // Jobs finish in parallel and share this list, so appending needs the lock.
    std::lock_guard guard(lock_);
    written_.push_back(stored);
    return {};
  }

  std::string changed(const Unit& unit) const {
    std::string names;
    for (std::size_t i : unit.files) names += (names.empty() ? "" : ", ") + platform::path_text(files_[i].full);
    return "changed while it was being published: " + names;
  }

  // Reads the unit's files in order into `sink`, checking each against its
  // size and digest (a file without one gets its digest here, and must not
  // have changed since it was listed); the digest of all of it (the plain
  // form).
  template <class Sink>
  Expected<Stored> read_members(const Unit& unit, Sink sink, bool count_progress) {
    // For a unit of one file this digest would equal the file's own, so it is not computed and the
    // bytes are hashed once.
    Sha256 all;
    std::string only;  // the digest of a unit of one file, which is its plain digest
    std::uint64_t total = 0;
    std::vector<std::byte> buffer(kReadChunk);
    const bool one_file = unit.files.size() == 1;
    for (std::size_t i : unit.files) {
      SourceFile& file = files_[i];
      auto in = platform::File::open(file.full, platform::File::Mode::Read);
      if (!in) return std::unexpected("cannot read " + io_text(file.full, in.error()));
      Sha256 one;
      std::uint64_t size = 0;
      for (;;) {
        auto n = in->read(buffer);
        if (!n) return std::unexpected("cannot read " + io_text(file.full, n.error()));
        if (*n == 0) break;
        const auto chunk = std::span<const std::byte>(buffer.data(), *n);
        one.update(chunk);
        if (!one_file) all.update(chunk);
        size += *n;
        // The sink has taken the bytes before the file's size and digest are checked, so on
        // failure the output may hold unverified data and the caller must give up the unit.
        if (auto ok = sink(chunk); !ok) return std::unexpected(ok.error());
        if (count_progress) progress_.add(*n);
      }
      const std::string digest = one.finish();
      const std::string changed_text = platform::path_text(file.full) + " changed while it was being published";
      if (size != file.size) return std::unexpected(changed_text);
      // Without a digest to compare with, size and modification time are looked up after the last
      // read, so a change made during reading shows too. The digest is then kept in the source
      // list for the manifest, the unit key and any second read.
      if (file.sha256.empty()) {
        auto meta = platform::metadata(file.full);
        if (!meta || meta->size != file.size || meta->modified != file.modified) return std::unexpected(changed_text);
        file.sha256 = digest;
      } else if (digest != file.sha256) {
        return std::unexpected(changed_text);
      }
      if (one_file) only = digest;
      total += size;
    }
    return Stored{{}, total, one_file ? only : all.finish()};
  }

  std::vector<SourceFile>& files_;
  const Store& store_;
  const BuildOptions& options_;
  ProgressSink& progress_;
  std::mutex lock_;
  std::vector<Stored> written_;
};

// Packs are listed with their plain form and, if compressed, their blob. A unit of one file goes
// to the compressed files when it has a blob; otherwise its index joins the raw list.
void add_to_manifest(fullinstall::QuarelManifest& m, const Unit& unit, const UnitOutput& out,
                     std::vector<std::size_t>& raw) {
  if (unit.kind == Unit::Kind::Pack) {
    fullinstall::Pack pack{out.plain.name, out.plain.size, out.plain.sha256, {}, std::nullopt, std::nullopt};
    for (std::size_t i : unit.files) pack.files.push_back(i);
    if (out.zstd) pack.zstd = fullinstall::Blob{out.zstd->name, out.zstd->size, out.zstd->sha256, std::nullopt};
    m.download_packs.push_back(std::move(pack));
  } else if (out.zstd) {
    m.compressed_files.push_back({unit.files[0], out.zstd->name, out.zstd->size, out.zstd->sha256, std::nullopt});
  } else {
    raw.push_back(unit.files[0]);
  }
}

}  // namespace

// The first two digits serve as a folder: a digest starting ab12 is stored as ab/ab12 and so on.
std::string content_name(const std::string& sha256) { return sha256.substr(0, 2) + "/" + sha256; }

fs::path stored_path(const fs::path& folder, const std::string& name) {
  fs::path out = folder;
  platform::append_utf8(out, name);
  return out;
}

namespace detail {
// Nulls in arrays stay, so that positions do not shift, while members of objects are dropped at
// any depth. An object left empty is kept: {"a":null,"b":[null,{"c":null}]} becomes
// {"b":[null,{}]}.
void drop_nulls(json::Written& value) {
  if (value.is_array()) {
    for (auto& item : value) drop_nulls(item);
  } else if (value.is_object()) {
    json::Written kept = json::Written::object();
    for (auto& [key, member] : value.items()) {
      if (member.is_null()) continue;
      drop_nulls(member);
      json::detail::append_member(kept, key, std::move(member));
    }
    value = std::move(kept);
  }
}
}  // namespace detail

// Fills missing digests into the caller's files as units are built. If a unit fails, the error is
// returned before known is touched.
Expected<ClientBuild> build_client(std::vector<SourceFile>& files, const Store& store,
                                   const BuildOptions& options, KnownUnits& known, ProgressSink& progress) {
  const std::vector<Unit> units = plan_units(files, options.layout);
  const bool measured = options.layout == Layout::Measured;
  Builder builder(files, store, options, progress);

  std::vector<std::optional<UnitOutput>> outputs(units.size());
  std::vector<std::string> keys(units.size());
  std::vector<std::size_t> todo;
  std::uint64_t bytes = 0;
  for (std::size_t u = 0; u < units.size(); ++u) {
    const bool digested = std::all_of(units[u].files.begin(), units[u].files.end(),
                                      [&](std::size_t i) { return !files[i].sha256.empty(); });
    // A key needs all digests of the unit, so a unit with an undigested file is always built. A
    // key found in known is not enough either: the stored file must still be there.
    if (measured && digested) {
      keys[u] = unit_key(units[u], files, options.level);
      auto hit = known.find(keys[u]);
      if (hit != known.end() && builder.has(hit->second)) {
        outputs[u] = hit->second;
        continue;
      }
    }
    todo.push_back(u);
    // Reused units are left out of the total, as no progress is reported for them.
    bytes += units[u].size;
  }
  progress.begin(bytes);
  std::error_code ec;
  fs::create_directories(store.write_to, ec);
  auto built = parallel_for(todo.size(), options.jobs, [&](std::size_t n) -> Expected<void> {
    const std::size_t u = todo[n];
    auto out = builder.build(units[u], u);
    if (!out) return std::unexpected(out.error());
    outputs[u] = std::move(*out);
    return {};
  });
  if (!built) return std::unexpected(built.error());

  ClientBuild result;
  result.manifest.version = options.version;
  result.manifest.executable = kGameExeName;
  // Done after the build, when read_members has filled in digests. The order must stay that of the
  // source list, because packs and compressed files refer to files by index.
  for (const SourceFile& f : files) result.manifest.files.push_back({f.path, f.size, f.sha256});
  // Units are planned packs first: the manifest lists them in that order.
  for (std::size_t u = 0; u < units.size(); ++u) {
    add_to_manifest(result.manifest, units[u], *outputs[u], result.raw);
    // The key is computed anew, because units that lacked digests before the build can have one
    // now.
    if (measured) known[unit_key(units[u], files, options.level)] = *outputs[u];
  }
  // The fixed layout's raw files are those the rules put in no unit.
  if (!measured) {
    std::vector<bool> covered(files.size());
    for (const auto& u : units)
      for (std::size_t i : u.files) covered[i] = true;
    for (std::size_t i = 0; i < files.size(); ++i)
      if (!covered[i]) result.raw.push_back(i);
  }
  std::sort(result.raw.begin(), result.raw.end());
  result.written = builder.take_written();
  // Jobs append in the order they finish; sorting by name makes the result independent of timing.
  std::sort(result.written.begin(), result.written.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
  return result;
}

Expected<std::vector<Stored>> store_files(std::vector<SourceFile>& files, const Store& store, unsigned jobs,
                                          ProgressSink& progress) {
  // The Builder needs options, but the defaults do not matter here: raw units are not compressed.
  BuildOptions options;
  Builder builder(files, store, options, progress);
  std::vector<Stored> out(files.size());
  std::uint64_t bytes = 0;
  for (const SourceFile& f : files) bytes += f.size;
  progress.begin(bytes);
  auto stored = parallel_for(files.size(), jobs, [&](std::size_t i) -> Expected<void> {
    const Stored known{content_name(files[i].sha256), files[i].size, files[i].sha256};
    if (builder.has(UnitOutput{known, std::nullopt})) {
      // The total above includes files that are already stored, so their bytes are reported as
      // done at once.
      progress.add(files[i].size);
      out[i] = known;
      return {};
    }
    // A raw unit without a compress value is copied plain, checked against its digest and placed
    // under its content name.
    auto built = builder.build(Unit{Unit::Kind::Raw, {i}, files[i].size, {}, {}, {}}, i);
    if (!built) return std::unexpected(built.error());
    out[i] = built->plain;
    return {};
  });
  if (!stored) return std::unexpected(stored.error());
  return out;
}

}  // namespace velmora::publish
