// The full-install manifest: records, checks, scan and plan.
#include "fullinstall/manifest.h"

#include <limits>

#include "logging/logging.h"
#include "overlay/overlay.h"
#include "text/text.h"
#include "url/url.h"

namespace velmora::json {

using namespace fullinstall;

// The table is built on the first call and shared by later reads; C++ guarantees that a
// function-local static is initialised once even when two threads arrive together.
const Fields<QuarelFile>& Record<QuarelFile>::fields() {
  static const Fields<QuarelFile> f = {
      required("path", &QuarelFile::path),
      required("size", &QuarelFile::size),
      required("sha256", &QuarelFile::sha256),
  };
  return f;
}

const Fields<Blob>& Record<Blob>::fields() {
  static const Fields<Blob> f = {
      required("path", &Blob::path),
      required("size", &Blob::size),
      required("sha256", &Blob::sha256),
      field("baseUrl", &Blob::base_url),
  };
  return f;
}

const Fields<Pack>& Record<Pack>::fields() {
  static const Fields<Pack> f = {
      required("path", &Pack::path),   required("size", &Pack::size),   required("sha256", &Pack::sha256),
      required("files", &Pack::files), field("baseUrl", &Pack::base_url), field("zstd", &Pack::zstd),
  };
  return f;
}

const Fields<CompressedFile>& Record<CompressedFile>::fields() {
  static const Fields<CompressedFile> f = {
      required("file", &CompressedFile::file),     required("path", &CompressedFile::path),
      required("size", &CompressedFile::size),     required("sha256", &CompressedFile::sha256),
      field("baseUrl", &CompressedFile::base_url),
  };
  return f;
}

// A manifest that leaves both downloadPacks and compressedFiles empty is still usable: plan_jobs
// then turns each needed file into a raw job.
const Fields<QuarelManifest>& Record<QuarelManifest>::fields() {
  static const Fields<QuarelManifest> f = {
      field("version", &QuarelManifest::version),
      field("executable", &QuarelManifest::executable),
      required("baseUrl", &QuarelManifest::base_url),
      required("files", &QuarelManifest::files),
      field("downloadPacks", &QuarelManifest::download_packs),
      field("compressedFiles", &QuarelManifest::compressed_files),
  };
  return f;
}

}  // namespace velmora::json

namespace velmora::fullinstall {

namespace {

LauncherError manifest_error(const std::string& detail) {
  return LauncherError::bad_response("манифест клиента: " + detail);
}

// Subtracting from the maximum keeps the test itself from wrapping. With sum at max - 5, adding 6
// returns false and leaves sum as it was, while adding 5 reaches the maximum exactly.
bool add_checked(std::uint64_t& sum, std::uint64_t n) {
  if (n > std::numeric_limits<std::uint64_t>::max() - sum) return false;
  sum += n;
  return true;
}

// For totals that are shown or reported, where sticking at the maximum is acceptable and wrapping
// round to a small number is not. Sums that must match exactly go through add_checked.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return b > std::numeric_limits<std::uint64_t>::max() - a ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

VoidResult validate_base_url(const std::string& base_url) {
  auto parsed = url::parse(base_url);
  if (!parsed) return std::unexpected(manifest_error("некорректный baseUrl «" + base_url + "»"));
  if (parsed->scheme() != "http" && parsed->scheme() != "https")
    return std::unexpected(manifest_error("baseUrl должен быть http(s)"));
  return {};
}

// Paths are compared after case folding, so "Data/a.pak" and "data/A.pak" count as one file listed
// twice; otherwise two jobs could write the same target on a file system that ignores case.
VoidResult validate_files(const std::vector<QuarelFile>& files) {
  std::unordered_set<std::string> seen;
  seen.reserve(files.size());
  for (const QuarelFile& file : files) {
    // Only the verdict matters here, so the root is empty and the joined path is dropped;
    // scan_client_files joins again with the real folder.
    if (auto safe = overlay::safe_relative_path({}, file.path); !safe) return std::unexpected(safe.error());
    if (!seen.insert(text::fold_case(file.path)).second)
      return std::unexpected(manifest_error("файл " + file.path + " указан дважды"));
    if (!is_strict_digest(file.sha256))
      return std::unexpected(manifest_error("некорректный sha256 у " + file.path));
  }
  return {};
}

// `covered` must hold one flag per manifest file. It is carried over to validate_compressed, so a
// file claimed twice is caught within one pack, between packs and between the two kinds of entry.
VoidResult validate_packs(const QuarelManifest& manifest, std::vector<bool>& covered) {
  for (const Pack& pack : manifest.download_packs) {
    std::uint64_t sum = 0;
    bool fits = true;
    for (std::uint64_t index : pack.files) {
      // The range test has to come first: it keeps covered[index] from being read past the end.
      if (index >= manifest.files.size() || covered[index])
        return std::unexpected(
            manifest_error("неверный индекс файла " + std::to_string(index) + " в " + pack.path));
      covered[index] = true;
      // After an overflow `fits` stays false and nothing more is added, so `sum` keeps a partial
      // value that could match by chance. Sizes 10 and 2^64-1 in a pack of size 10 leave sum at
      // 10, and only `fits` rejects the pack.
      fits = fits && add_checked(sum, manifest.files[index].size);
    }
    if (!fits || sum != pack.size || !is_strict_digest(pack.sha256))
      return std::unexpected(manifest_error("пакет " + pack.path + " не сходится по размеру или хешу"));
    if (pack.zstd && !is_strict_digest(pack.zstd->sha256))
      return std::unexpected(manifest_error("некорректный sha256 у " + pack.zstd->path));
  }
  return {};
}

// Runs after validate_packs on the same flags, which is how an entry for a file already inside a
// pack is refused.
VoidResult validate_compressed(const QuarelManifest& manifest, std::vector<bool>& covered) {
  for (const CompressedFile& entry : manifest.compressed_files) {
    if (entry.file >= manifest.files.size() || covered[entry.file] || !is_strict_digest(entry.sha256))
      return std::unexpected(manifest_error("неверная запись compressedFiles для " + entry.path));
    covered[entry.file] = true;
  }
  return {};
}

}  // namespace

std::string job_name(const Job& job) {
  const char* kind = job.kind == Job::Kind::Pack ? "Pack" : job.kind == Job::Kind::Compressed ? "Compressed" : "Raw";
  return std::string(kind) + "(" + std::to_string(job.index) + ")";
}

bool is_strict_digest(std::string_view text) {
  if (text.size() != 64) return false;
  for (char c : text) {
    const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex) return false;
  }
  return true;
}

// Success means only that the JSON fits the records. Paths, digests and file indexes stay
// unchecked until validate_client_manifest has passed.
Result<QuarelManifest> parse_client_manifest(std::string_view body) {
  auto manifest = json::read<QuarelManifest>(body);
  if (!manifest) return std::unexpected(manifest_error(manifest.error()));
  return std::move(*manifest);
}

VoidResult validate_client_manifest(const QuarelManifest& manifest) {
  if (auto ok = validate_base_url(manifest.base_url); !ok) return ok;
  if (auto ok = validate_files(manifest.files); !ok) return ok;
  std::vector<bool> covered(manifest.files.size(), false);
  if (auto ok = validate_packs(manifest, covered); !ok) return ok;
  return validate_compressed(manifest, covered);
}

// The result has one flag per manifest file at the same index, the form plan_jobs expects. A
// cancellation, an unsafe path or a failed file query or hash ends the scan with no partial
// result.
Result<std::vector<bool>> scan_client_files(const QuarelManifest& manifest, const fs::path& game_folder,
                                            const std::unordered_set<std::string>& overlay_paths,
                                            HashCache& cache, ProgressSink& progress) {
  progress.set_status("Проверка уже скачанных файлов…");
  std::uint64_t total = 0;
  for (const QuarelFile& file : manifest.files) total = saturating_add(total, file.size);
  progress.begin(total);

  std::vector<bool> needs(manifest.files.size(), false);
  fs::path full;  // one path for all files: its storage is reused
  for (std::size_t i = 0; i < manifest.files.size(); ++i) {
    const QuarelFile& file = manifest.files[i];
    if (auto cancelled = progress.check_cancelled(); !cancelled) return std::unexpected(cancelled.error());
    if (overlay_paths.contains(text::fold_case(file.path))) {
      // Skipped files still count towards the total given to begin(), so the progress can reach
      // its end.
      progress.add(file.size);
      continue;
    }
    if (auto joined = overlay::safe_relative_path_into(full, game_folder, file.path); !joined)
      return std::unexpected(std::move(joined.error()));
    auto info = file_info(full);
    if (!info) return std::unexpected(std::move(info.error()));
    // The size is compared first because it costs no reading: a file of another size is flagged
    // without being hashed. An empty `*info` means there is no file to compare, and takes the same
    // branch.
    if (*info && (*info)->size == file.size) {
      auto digest = hash_with_cache(cache, full, **info, /*force=*/false, progress);
      if (!digest) return std::unexpected(std::move(digest.error()));
      needs[i] = !digest_text_equals(file.sha256, *digest);
    } else {
      progress.add(file.size);
      needs[i] = true;
    }
  }
  return needs;
}

// With pack 0 holding files 0 and 1, file 2 on its own and needs {false, true, true}, the jobs are
// Pack(0) and Raw(2), and file_count is 2.
Plan plan_jobs(const QuarelManifest& manifest, std::vector<bool> needs) {
  Plan plan;
  plan.needs = std::move(needs);
  std::vector<bool> covered(manifest.files.size(), false);
  // An index beyond the flags counts as not needed, so a short `needs` gives fewer jobs instead of
  // a read out of range.
  auto needed = [&](std::uint64_t index) { return index < plan.needs.size() && plan.needs[index]; };

  for (std::size_t p = 0; p < manifest.download_packs.size(); ++p) {
    const Pack& pack = manifest.download_packs[p];
    bool any = false;
    // The loop doesn't stop at the first needed file, because every file of the pack must be
    // marked covered, or the last loop would plan it again as a raw download.
    for (std::uint64_t index : pack.files) {
      if (index < covered.size()) covered[index] = true;
      any = any || needed(index);
    }
    if (!any) continue;
    plan.jobs.push_back({Job::Kind::Pack, p});
    // A pack is fetched whole, in its compressed form if it has one, so its full size counts even
    // when one file is needed.
    plan.download_bytes = saturating_add(plan.download_bytes, pack.zstd ? pack.zstd->size : pack.size);
  }
  for (std::size_t c = 0; c < manifest.compressed_files.size(); ++c) {
    const CompressedFile& entry = manifest.compressed_files[c];
    // Marked before the needed test, so that coverage depends on the manifest alone and not on the
    // state of the folder.
    if (entry.file < covered.size()) covered[entry.file] = true;
    if (!needed(entry.file)) continue;
    plan.jobs.push_back({Job::Kind::Compressed, c});
    plan.download_bytes = saturating_add(plan.download_bytes, entry.size);
  }
  for (std::size_t f = 0; f < manifest.files.size(); ++f) {
    // Counted before the covered test, since files from packs and compressed entries are written
    // too. For an uncompressed pack of sizes 100 and 900 where only the first is needed,
    // download_bytes grows by 1000 and unpacked_bytes by 100.
    if (needed(f)) {
      plan.unpacked_bytes = saturating_add(plan.unpacked_bytes, manifest.files[f].size);
      ++plan.file_count;
    }
    if (covered[f] || !needed(f)) continue;
    plan.jobs.push_back({Job::Kind::Raw, f});
    plan.download_bytes = saturating_add(plan.download_bytes, manifest.files[f].size);
  }

  logging::info(logging::target::kFullInstall,
                "full install plan: " + std::to_string(plan.jobs.size()) + " jobs, " +
                    overlay::format_bytes(plan.download_bytes) + " to download, " + std::to_string(plan.file_count) +
                    " files");
  return plan;
}

}  // namespace velmora::fullinstall
