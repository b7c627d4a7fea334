// The download jobs of the full installation: fetch_blob, unpack_exact and
// the Pack, Compressed and Raw jobs.
#include "fullinstall/jobs.h"

#include <algorithm>
#include <optional>
#include <system_error>

#include "api/address.h"
#include "config/config.h"
#include "download/download.h"
#include "fullinstall/fullinstall.h"
#include "fullinstall/stream.h"
#include "logging/logging.h"
#include "overlay/overlay.h"
#include "platform/platform.h"

namespace velmora::fullinstall {

namespace {

// A target without a folder part needs nothing made, and folders that already exist count as
// success. An error names the parent folder, not the target.
VoidResult create_parent(const fs::path& target) {
  const fs::path parent = target.parent_path();
  if (parent.empty()) return {};
  std::error_code ec;
  fs::create_directories(parent, ec);
  if (ec) return std::unexpected(LauncherError::from_io(parent, ec));
  return {};
}

// Collects a target's bytes in a buffer and writes them out in large steps.
class BufferedWriter {
 public:
  // The writer keeps references to both arguments, so the file and the path must outlive it;
  // unpack_verified declares them first. The buffer's bytes start uninitialised, and only the
  // first used_ of them are ever written out.
  BufferedWriter(platform::File& file, const fs::path& path)
      : file_(file), path_(path), storage_(std::make_unique_for_overwrite<std::byte[]>(kWriteBufferSize)) {}

  // Takes input of any length, splitting it where the buffer fills. With full 262,144-byte
  // transfers, the fourth one fills the 1,048,576-byte buffer and causes a write; a file of
  // 600,000 bytes never fills it and reaches the disk only through the final flush.
  VoidResult write(std::span<const std::byte> bytes) {
    while (!bytes.empty()) {
      const std::size_t n = std::min(bytes.size(), kWriteBufferSize - used_);
      std::copy_n(bytes.data(), n, storage_.get() + used_);
      used_ += n;
      bytes = bytes.subspan(n);
      if (used_ == kWriteBufferSize) {
        if (auto ok = flush(); !ok) return ok;
      }
    }
    return {};
  }

  // Nothing flushes on destruction, so the caller must flush after its last write or lose the tail
  // of the file.
  VoidResult flush() {
    if (used_ == 0) return {};
    auto ec = file_.write_all(std::span<const std::byte>(storage_.get(), used_));
    // The buffer counts as empty even when the write failed, so those bytes are not kept for
    // another try. After an error the file is incomplete and must be given up, as unpack_verified
    // does.
    used_ = 0;
    if (ec) return std::unexpected(LauncherError::from_io(path_, ec));
    return {};
  }

 private:
  platform::File& file_;
  const fs::path& path_;
  std::unique_ptr<std::byte[]> storage_;
  std::size_t used_ = 0;
};

}  // namespace

namespace {

// fetch of `url` into `path` (resumed), then its size and digest checked.
// Data of another size or digest is deleted and taken off the progress:
// Corrupt naming the URL.
VoidResult fetch_verified(const api::ApiClient& client, const std::string& url, std::uint64_t size,
                          std::string_view digest, const fs::path& path, ProgressSink& progress) {
  // When fetch itself fails, its error goes back with the progress as fetch left it. The
  // corrections below apply only to a completed fetch.
  if (auto fetched = download::fetch(client, url, path, size, progress); !fetched) return fetched;
  auto matches = file_matches(path, size, digest);
  if (!matches) {
    // The check itself failed, for example because the file could not be read, so nothing is known
    // against the data and it stays on disk. Its bytes still come off the progress, since another
    // attempt would count them again.
    progress.sub(size);
    return std::unexpected(std::move(matches.error()));
  }
  if (!*matches) {
    (void)platform::remove_file(path);
    progress.sub(size);
    return std::unexpected(LauncherError::corrupt(url));
  }
  return {};
}

}  // namespace

Result<fs::path> fetch_blob(const api::ApiClient& client, const std::string& url, std::uint64_t size,
                            std::string_view digest, const fs::path& download_folder, ProgressSink& progress) {
  fs::path path = download_folder;
  // The same normalisation gives the keys of BlobUsers, so jobs that share a lock also share this
  // file name. Using the raw digest text here could break that match.
  platform::append_utf8(path, normalize_digest(digest) + std::string(download::kPartSuffix));
  if (auto fetched = fetch_verified(client, url, size, digest, path, progress); !fetched)
    return std::unexpected(std::move(fetched.error()));
  return path;
}

VoidResult unpack_exact(ByteStream& stream, const fs::path& target, std::uint64_t count, std::string_view digest,
                        ProgressSink& progress) {
  if (auto unpacked = detail::unpack_verified(stream, target, count, digest, progress); !unpacked) return unpacked;
  // The move comes only after size and digest have matched, so a failed unpacking leaves an
  // existing target as it was. No backup of the old target is kept.
  return download::install_file(with_suffix(target, download::kTmpSuffix), target, /*make_backup=*/false);
}

namespace detail {

// Stops with the checked bytes in the temporary file and does not touch the target. That split
// lets unpack_file hold back the last file until install_last_file moves it. A count of zero skips
// the loop and leaves an empty file, whose digest is still compared.
VoidResult unpack_verified(ByteStream& stream, const fs::path& target, std::uint64_t count, std::string_view digest,
                           ProgressSink& progress) {
  if (auto made = create_parent(target); !made) return made;
  const fs::path tmp = with_suffix(target, download::kTmpSuffix);
  auto file = platform::File::open(tmp, platform::File::Mode::WriteTruncate);
  if (!file) return std::unexpected(LauncherError::from_io(tmp, file.error()));

  // Closes the file before deleting it, because some platforms refuse to delete a file that is
  // open.
  auto discard = [&](LauncherError error) -> VoidResult {
    (void)file->close();
    (void)platform::remove_file(tmp);
    return std::unexpected(std::move(error));
  };

  BufferedWriter writer(*file, tmp);
  Sha256 sha;
  auto transfer = std::make_unique_for_overwrite<std::byte[]>(kTransferSize);
  std::uint64_t remaining = count;
  while (remaining > 0) {
    // Cancellation returns without discard, so the partial temporary file stays behind. The next
    // attempt at this target opens it with WriteTruncate and starts from nothing.
    if (auto ok = progress.check_cancelled(); !ok) return ok;
    // Never asks for more than the file still lacks, so in a pack the stream stands exactly at the
    // next file afterwards. For 600,000 bytes the requests are 262,144, 262,144 and 75,712 when
    // each read is filled; a shorter read only adds rounds, as remaining falls by what arrived.
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(remaining, kTransferSize));
    auto n = stream.read(std::span(transfer.get(), want));
    // A stream that stopped waiting because the run ends.
    if (!n && progress.is_cancelled()) return std::unexpected(LauncherError::cancelled());
    if (!n)
      return discard(LauncherError::other("Ошибка распаковки «" + platform::path_text(target) + "»: " + n.error()));
    // Zero bytes means the stream has ended while bytes are still due, so the data is too short
    // for the size in the manifest.
    if (*n == 0) return discard(LauncherError::corrupt(platform::path_text(target)));
    const std::span<const std::byte> bytes(transfer.get(), *n);
    sha.update(bytes);
    if (auto written = writer.write(bytes); !written) return discard(std::move(written.error()));
    remaining -= *n;
  }
  if (auto flushed = writer.flush(); !flushed) return discard(std::move(flushed.error()));
  // Closing comes before the digest check because a write error may show up only here, and because
  // the file must be closed before it is moved or deleted.
  if (auto ec = file->close()) return discard(LauncherError::from_io(tmp, ec));

  if (!digest_text_equals(digest, sha.finish())) {
    (void)platform::remove_file(tmp);
    return std::unexpected(LauncherError::corrupt(platform::path_text(target)));
  }
  return {};
}

namespace {

// ---- Equal digests ------------------------------------------------------------

std::string source_digest(const QuarelManifest& manifest, const Job& job) {
  // Must pick the same digest as pack_job: that of the compressed form when the pack has one.
  // Every other kind is looked up in compressed_files, so a Raw job must not come here; its index
  // refers to the manifest's files.
  if (job.kind == Job::Kind::Pack) {
    const Pack& pack = manifest.download_packs[job.index];
    return normalize_digest(pack.zstd ? pack.zstd->sha256 : pack.sha256);
  }
  return normalize_digest(manifest.compressed_files[job.index].sha256);
}

// ---- Shared steps ------------------------------------------------------------------

VoidResult record(const JobContext& context, const fs::path& target, std::string_view sha256) {
  std::lock_guard guard(context.cache_lock);
  return context.cache.record(target, sha256);
}

// fetch_blob under the digest's lock, so that two jobs for equal data never
// write one ".part" file at the same time.
Result<fs::path> fetch_shared(const JobContext& context, const std::string& url, std::uint64_t size,
                              const std::string& sha256, ProgressSink& progress) {
  auto held = context.blobs.lock(normalize_digest(sha256));
  return fetch_blob(context.client, url, size, sha256, context.download_folder, progress);
}

// The job is done with its download: deleted unless another planned job
// with the same digest still needs it (a failed delete is ignored).
void finish_with(const JobContext& context, const fs::path& download, const std::string& sha256) {
  if (context.blobs.release(normalize_digest(sha256))) (void)platform::remove_file(download);
}

// The kind Other matters here: unpack_failure_of deletes the download for it.
LauncherError unpack_failure(const fs::path& download, const std::string& error) {
  return LauncherError::other("Не удалось распаковать «" + platform::path_text(download) + "»: " + error);
}

// A pack can only be read from front to back, so the bytes of an unneeded file are read and
// dropped to reach the next one. Their digest is not checked. Skipping 20,000 bytes takes reads of
// 8,192, 8,192 and 3,616 when each is filled.
VoidResult skip_exact(ByteStream& stream, std::uint64_t count, const fs::path& download, ProgressSink& progress) {
  std::byte buffer[kSkipBufferSize];
  while (count > 0) {
    auto n = stream.read(std::span(buffer, static_cast<std::size_t>(std::min<std::uint64_t>(count, sizeof buffer))));
    if (!n && progress.is_cancelled()) return std::unexpected(LauncherError::cancelled());
    if (!n) return std::unexpected(unpack_failure(download, n.error()));
    if (*n == 0) return std::unexpected(LauncherError::corrupt(platform::path_text(download)));
    count -= *n;
  }
  return {};
}

// Call it once every expected file has been taken from the stream. It tries to read one more byte:
// getting none is success, getting one means the data is longer than the manifest's sizes add up
// to.
VoidResult check_no_trailing_data(ByteStream& stream, const fs::path& download, ProgressSink& progress) {
  std::byte one[1];
  auto n = stream.read(one);
  if (!n && progress.is_cancelled()) return std::unexpected(LauncherError::cancelled());
  if (!n) return std::unexpected(unpack_failure(download, n.error()));
  if (*n > 0) return std::unexpected(LauncherError::other("Лишние данные в «" + platform::path_text(download) + "»"));
  return {};
}

// A job's failure from its download: tried again when a new download may
// succeed.
JobFailure download_failure(LauncherError error) {
  // Evaluated before the return because the braces move the error out first; asking afterwards
  // would examine a moved-from object.
  const bool retryable = download::is_retryable(error);
  return {std::move(error), retryable};
}

// A job's failure while it unpacked a download whose digest was verified:
// the same bytes would fail the same way, so it is not tried again. When
// the data is at fault (a decoding error, missing or extra bytes, files
// that do not match) the download goes, so that no later run meets it
// again; a cancelled job, or a file error, leaves it for the next run.
JobFailure unpack_failure_of(const fs::path& download, LauncherError error) {
  if (error.is(LauncherError::Kind::Corrupt) || error.is(LauncherError::Kind::Other)) {
    (void)platform::remove_file(download);
  }
  return {std::move(error), false};
}

Result<FileReader> open_download(const fs::path& download) {
  auto file = platform::File::open(download, platform::File::Mode::Read);
  if (!file) return std::unexpected(LauncherError::from_io(download, file.error()));
  return FileReader(std::move(*file));
}

Result<std::string> link(const JobContext& context, const std::optional<std::string>& base, std::string_view path) {
  auto url = api::resolve_link_with_base(context.manifest.base_url, base, path);
  if (!url) return std::unexpected(std::move(url.error()));
  return url->href();
}

// ---- The jobs ----------------------------------------------------------------------

bool is_last(const JobContext& context, std::size_t file) { return context.last_file == file; }

// One file out of a stream into its target, recorded in the cache; the last
// file only into "{target}.launcher_tmp".
VoidResult unpack_file(const JobContext& context, std::size_t index, ByteStream& stream, ProgressSink& progress) {
  const QuarelFile& file = context.manifest.files[index];
  // The path comes from the manifest, so safe_relative_path has to accept it before anything is
  // written under the game folder.
  auto target = overlay::safe_relative_path(context.game_folder, file.path);
  if (!target) return std::unexpected(std::move(target.error()));
  // Not recorded in the cache yet, as the target does not hold these bytes; install_last_file
  // records it after the move.
  if (is_last(context, index)) return unpack_verified(stream, *target, file.size, file.sha256, progress);
  if (auto unpacked = unpack_exact(stream, *target, file.size, file.sha256, progress); !unpacked) return unpacked;
  return record(context, *target, file.sha256);
}

// The pack is its files' bytes back to back, in the order of pack.files. With sizes 100, 50 and 30
// and only the second needed, it skips 100, unpacks 50, skips 30 and then expects the end. The
// indexes refer to the manifest's files, as do those of needs. After a failure, files already
// unpacked stay in place and in the cache.
VoidResult unpack_pack(const JobContext& context, const Pack& pack, ByteStream& stream, const fs::path& download,
                       ProgressSink& progress) {
  for (std::uint64_t index : pack.files) {
    if (auto ok = progress.check_cancelled(); !ok) return ok;
    const VoidResult done = context.needs[index]
                                ? unpack_file(context, index, stream, progress)
                                : skip_exact(stream, context.manifest.files[index].size, download, progress);
    if (!done) return done;
  }
  return check_no_trailing_data(stream, download, progress);
}

// A decoder of the job's download that shares the run's window budget and
// stops waiting for it when the job is cancelled.
ZstdReader decoder(const JobContext& context, FileReader& reader, const ProgressSink& progress) {
  // The callback holds progress by reference, so the sink must outlive the decoder.
  return ZstdReader(reader, &context.windows, [&progress] { return progress.is_cancelled(); });
}

// Resolves the link, downloads, opens and unpacks. Failures up to the opening may be tried again
// if their kind allows it; from the unpacking on they are final.
JobResult pack_job(const JobContext& context, std::size_t index, ProgressSink& progress) {
  const Pack& pack = context.manifest.download_packs[index];
  const bool compressed = pack.zstd.has_value();
  const std::string& path = compressed ? pack.zstd->path : pack.path;
  const std::uint64_t size = compressed ? pack.zstd->size : pack.size;
  const std::string& sha256 = compressed ? pack.zstd->sha256 : pack.sha256;
  // A compressed form without its own base uses the pack's. Path, size and digest have no such
  // fallback: all three come from the form that is downloaded.
  const std::optional<std::string>& base = compressed && pack.zstd->base_url ? pack.zstd->base_url : pack.base_url;

  auto url = link(context, base, path);
  if (!url) return std::unexpected(download_failure(std::move(url.error())));
  auto download = fetch_shared(context, *url, size, sha256, progress);
  if (!download) return std::unexpected(download_failure(std::move(download.error())));
  auto reader = open_download(*download);
  if (!reader) return std::unexpected(download_failure(std::move(reader.error())));

  VoidResult unpacked;
  if (compressed) {
    ZstdReader zstd = decoder(context, *reader, progress);
    unpacked = unpack_pack(context, pack, zstd, *download, progress);
  } else {
    unpacked = unpack_pack(context, pack, *reader, *download, progress);
  }
  if (!unpacked) return std::unexpected(unpack_failure_of(*download, std::move(unpacked.error())));
  // Reached only on success, so a failed job still counts as a user of the download and a job with
  // the same digest does not delete it on finishing.
  finish_with(context, *download, sha256);
  return {};
}

// The entry's size and digest describe the compressed download; unpack_file checks the unpacked
// bytes against the manifest's file that entry.file points to.
JobResult compressed_job(const JobContext& context, std::size_t index, ProgressSink& progress) {
  const CompressedFile& entry = context.manifest.compressed_files[index];
  auto url = link(context, entry.base_url, entry.path);
  if (!url) return std::unexpected(download_failure(std::move(url.error())));
  auto download = fetch_shared(context, *url, entry.size, entry.sha256, progress);
  if (!download) return std::unexpected(download_failure(std::move(download.error())));
  auto reader = open_download(*download);
  if (!reader) return std::unexpected(download_failure(std::move(reader.error())));

  ZstdReader zstd = decoder(context, *reader, progress);
  VoidResult unpacked = unpack_file(context, entry.file, zstd, progress);
  // Unless it is the last file, the target is already in place and recorded by now. Extra data
  // still fails the job and removes the download.
  if (unpacked) unpacked = check_no_trailing_data(zstd, *download, progress);
  if (!unpacked) return std::unexpected(unpack_failure_of(*download, std::move(unpacked.error())));
  finish_with(context, *download, entry.sha256);
  return {};
}

// Raw files use no shared ".part" file, so neither the digest locks nor finish_with take part.
// Download and check are one step here, so each failure goes through download_failure.
JobResult raw_job(const JobContext& context, std::size_t index, ProgressSink& progress) {
  const QuarelFile& file = context.manifest.files[index];
  auto target = overlay::safe_relative_path(context.game_folder, file.path);
  if (!target) return std::unexpected(download_failure(std::move(target.error())));
  if (auto made = create_parent(*target); !made) return std::unexpected(download_failure(std::move(made.error())));
  // The link names the file itself: "#", "?" and "%" in its path are part
  // of the name there.
  auto url = link(context, std::nullopt, api::path_link(file.path));
  if (!url) return std::unexpected(download_failure(std::move(url.error())));
  VoidResult done;
  if (is_last(context, index)) {
    // The last file is downloaded straight into its temporary name, where install_last_file
    // expects it, and is not recorded yet.
    done = fetch_verified(context.client, *url, file.size, file.sha256, with_suffix(*target, download::kTmpSuffix),
                          progress);
  } else {
    done = download::download_to(context.client, *url, *target, file.size, file.sha256, /*make_backup=*/false,
                                 progress);
    if (done) done = record(context, *target, file.sha256);
  }
  if (!done) return std::unexpected(download_failure(std::move(done.error())));
  return {};
}

}  // namespace

// Counts the jobs per digest before any of them runs. A pack and a compressed file with equal
// digests give one entry with remaining 2. Raw jobs are left out because they share no download.
BlobUsers::BlobUsers(const QuarelManifest& manifest, const std::vector<Job>& jobs) {
  for (const Job& job : jobs) {
    if (job.kind == Job::Kind::Raw) continue;
    auto& entry = entries_[source_digest(manifest, job)];
    if (!entry) entry = std::make_unique<Entry>();
    ++entry->remaining;
  }
}

// The digest must be normalised and belong to a planned Pack or Compressed job, or the assertion
// fails. The caller owns the returned lock, and the mutex stays held until that object goes.
std::unique_lock<std::mutex> BlobUsers::lock(const std::string& digest) const {
  auto it = entries_.find(digest);
  VELMORA_ASSERT(it != entries_.end());
  return std::unique_lock(it->second->mutex);
}

// True tells the caller to delete the download. With two users the first call returns false and
// the second true. It takes the same mutex as lock, so a thread that still holds the digest's lock
// must not call it; fetch_shared has let go of it by then.
bool BlobUsers::release(const std::string& digest) const {
  auto it = entries_.find(digest);
  VELMORA_ASSERT(it != entries_.end());
  std::lock_guard guard(it->second->mutex);
  if (it->second->remaining > 0) --it->second->remaining;
  return it->second->remaining == 0;
}

// Makes a single attempt. A repeated call starts again from the link, and the fetch resumes
// whatever partial download is there.
JobResult run_job(const JobContext& context, const Job& job, ProgressSink& progress) {
  switch (job.kind) {
    case Job::Kind::Pack: return pack_job(context, job.index, progress);
    case Job::Kind::Compressed: return compressed_job(context, job.index, progress);
    case Job::Kind::Raw: return raw_job(context, job.index, progress);
  }
  return {};
}

// Compares the whole path, so a file of that name in a subfolder does not match. Case is ignored
// only where the platform's file names ignore it. The first match wins.
std::optional<std::size_t> client_exe_index(const QuarelManifest& manifest) {
  const bool fold_case = platform::file_names_ignore_case();
  for (std::size_t i = 0; i < manifest.files.size(); ++i) {
    const std::string& path = manifest.files[i].path;
    if (fold_case ? equals_ascii_case_insensitive(path, kGameExeName) : path == kGameExeName) return i;
  }
  return std::nullopt;
}

// Call it only after all jobs have succeeded: if last_file is set, one of them must have left the
// checked bytes in the temporary file. Nothing is checked again here. The cache entry follows the
// move, so a failed move records nothing.
VoidResult install_last_file(const JobContext& context) {
  if (!context.last_file) return {};
  const QuarelFile& file = context.manifest.files[*context.last_file];
  auto target = overlay::safe_relative_path(context.game_folder, file.path);
  if (!target) return std::unexpected(std::move(target.error()));
  if (auto installed = download::install_file(with_suffix(*target, download::kTmpSuffix), *target, false); !installed)
    return installed;
  return record(context, *target, file.sha256);
}

}  // namespace detail

}  // namespace velmora::fullinstall
