// Resumable downloads: fetch (with Range resumption), streaming through one
// buffer, verification and installation.
#include "download/download.h"

#include <charconv>
#include <memory>
#include <span>
#include <system_error>
#include <utility>

#include "api/requests.h"
#include "config/config.h"
#include "hashing/digest_pipe.h"
#include "hashing/hashing.h"
#include "hashing/sha256.h"
#include "logging/logging.h"
#include "patch/patch.h"
#include "platform/platform.h"

namespace velmora::download {

namespace {

std::string_view trim_spaces(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// A decimal unsigned 64-bit number, optionally preceded by "+".
std::optional<std::uint64_t> parse_decimal(std::string_view s) {
  if (s.starts_with('+')) s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value, 10);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return value;
}

bool file_exists(const fs::path& path) { return platform::metadata(path).has_value(); }

// Copies the target to its backup name unless a backup exists already. The
// copy is made under a temporary name, flushed, and only then moved onto the
// backup name, so that whatever stands under that name is a whole copy: a
// crash halfway leaves no backup (the next replacement makes it), never a
// partial one that would count as the backup for good. A copy that fails is
// deleted.
VoidResult keep_first_version(const fs::path& target) {
  const fs::path backup = with_suffix(target, kBackupSuffix);
  if (file_exists(backup)) return {};
  const fs::path partial = backup_tmp_path(target);
  std::error_code ec = platform::copy_file_flushed(target, partial);
  if (!ec) ec = platform::move_replace(partial, backup);
  if (ec) {
    (void)platform::remove_file(partial);
    return std::unexpected(LauncherError::from_io(target, ec));
  }
  return {};
}

// Copies the response body into `file` from position `start` on. With a
// `digest`, each chunk goes through a buffer of it, which digests what was
// written while the next chunk arrives; without, through one buffer. Returns the final position, which is also what
// this download added to the progress in total; every error exit takes
// start plus the bytes written back off it. Without an expected size the
// file may grow to `unsized_limit` bytes.
Result<std::uint64_t> stream_body(api::Response& response, platform::File& file, const fs::path& path,
                                  std::uint64_t start, std::optional<std::uint64_t> expected_size,
                                  std::uint64_t unsized_limit, ProgressSink& progress, DigestPipe* digest) {
  // Uninitialised on purpose: only bytes just read are ever written out.
  std::unique_ptr<std::byte[]> storage;
  if (!digest) storage = std::make_unique_for_overwrite<std::byte[]>(kChunkSize);
  std::uint64_t pos = start;
  std::uint64_t written = 0;

  auto fail = [&](LauncherError error) -> Result<std::uint64_t> {
    progress.sub(start + written);
    return std::unexpected(std::move(error));
  };
  // Fails and deletes the file: it must not stay to be resumed.
  auto fail_and_delete = [&](LauncherError error) {
    auto failed = fail(std::move(error));
    (void)file.close();
    (void)platform::remove_file(path);
    return failed;
  };

  for (;;) {
    if (auto ok = progress.check_cancelled(); !ok) return fail(std::move(ok.error()));

    // The HTTP client bounds each read by the request time-out, repeats
    // reads that a signal interrupted and stops one that was cancelled.
    const std::span<std::byte> buffer = digest ? digest->acquire() : std::span<std::byte>(storage.get(), kChunkSize);
    auto n = response.read(buffer);
    if (!n) {
      LauncherError error = api::from_transport(n.error());
      if (error.is(LauncherError::Kind::Cancelled)) return fail(std::move(error));
      return fail(LauncherError::network("обрыв загрузки: " + n.error().description));
    }
    if (*n == 0) {
      if (expected_size && pos != *expected_size) {
        return fail(LauncherError::network("загрузка прервана (" + std::to_string(pos) + " из " +
                                           std::to_string(*expected_size) + " байт)"));
      }
      return pos;
    }

    pos += *n;
    if (expected_size && pos > *expected_size)
      return fail_and_delete(LauncherError::bad_response("сервер прислал файл больше ожидаемого"));
    if (!expected_size && pos > unsized_limit) {
      return fail_and_delete(
          LauncherError::bad_response("сервер прислал файл больше " + std::to_string(unsized_limit) + " байт"));
    }

    if (auto ec = file.write_all(buffer.first(*n))) {
      // Nobody knows how much room a file of unknown size needs: one that
      // filled the disk goes rather than keep it full for a resumption.
      if (!expected_size && platform::is_disk_full(ec)) return fail_and_delete(LauncherError::from_io(path, ec));
      return fail(LauncherError::from_io(path, ec));
    }
    if (digest) digest->submit(*n);
    progress.add(*n);
    written += *n;
  }
}

// What a fetch added to the progress (the size of the complete file), and
// the digest of the file when this fetch wrote all of it.
struct Fetched {
  std::uint64_t bytes = 0;
  std::optional<std::string> sha256;
};

// Downloads of this size or more, or of no announced size, are digested on
// a thread of their own; smaller ones as they are written.
constexpr std::uint64_t kThreadedDigestSize = 1'048'576;

// fetch, also telling how many bytes it added to the progress and, for a
// file it wrote from the first byte, its digest.
Result<Fetched> fetch_counted(const api::ApiClient& task_client, const std::string& url, const fs::path& path,
                                    std::optional<std::uint64_t> expected_size, ProgressSink& progress) {
  // Every wait of the requests ends when the progress says cancel.
  const api::ApiClient client = task_client.with_cancel([&progress] { return progress.is_cancelled(); });
  const std::uint64_t unsized_limit = client.options().max_unsized_download;
  // A range the server refuses deletes the partial file and starts over
  // once; without a partial file no range is asked for, so a second refusal
  // cannot follow.
  for (bool restarted = false;; restarted = true) {
    const fs::path parent = path.parent_path();
    if (!parent.empty()) {
      std::error_code ec;
      fs::create_directories(parent, ec);
      if (ec) return std::unexpected(LauncherError::from_io(parent, ec));
    }

    std::uint64_t have = 0;
    bool exists = false;
    if (auto meta = platform::metadata(path)) {
      have = meta->size;
      exists = true;
    }

    if (expected_size) {
      if (have > *expected_size) {
        if (auto ec = platform::remove_file(path)) return std::unexpected(LauncherError::from_io(path, ec));
        have = 0;
        exists = false;
      } else if (have == *expected_size && exists) {
        // Complete already. (A missing file is never complete, not even
        // for an expected size of 0: an empty file must still be made.)
        progress.add(*expected_size);
        return Fetched{*expected_size};
      }
    }

    auto address = client.url(url);
    if (!address) return std::unexpected(std::move(address.error()));
    api::Request request = client.get(*address);
    if (have > 0) request.header("Range", "bytes=" + std::to_string(have) + "-");

    auto sent = request.send();
    if (!sent) return std::unexpected(api::from_transport(sent.error()));
    api::Response response = std::move(*sent);
    const std::uint16_t status = response.status();

    const bool continues = have > 0 && status == 206 && content_range_matches(response.header("Content-Range"), have);
    if (continues) {
      // Append mode writes every byte at the file's end.
      auto file = platform::File::open(path, platform::File::Mode::Append);
      if (!file) return std::unexpected(LauncherError::from_io(path, file.error()));
      progress.add(have);
      // The bytes already there are digested when the file is verified.
      auto streamed = stream_body(response, *file, path, have, expected_size, unsized_limit, progress, nullptr);
      if (!streamed) return std::unexpected(std::move(streamed.error()));
      return Fetched{*streamed};
    }

    // The server cannot continue the partial file: nothing left to send
    // (416), or a part that starts elsewhere (206 with a Content-Range that
    // does not match). Kept, such a file would block every later attempt,
    // so it goes and the file starts over from its first byte.
    const bool refused = have > 0 && (status == 416 || status == 206);
    if (refused && !restarted) {
      { api::Response discarded = std::move(response); }
      if (status == 206) {
        logging::warn(logging::target::kDownload, "wrong Content-Range when resuming " + url + ", downloading " +
                                                      platform::path_text(path) + " from scratch");
      }
      if (auto ec = platform::remove_file(path)) return std::unexpected(LauncherError::from_io(path, ec));
      continue;
    }
    if (have > 0 && status == 206)
      return std::unexpected(LauncherError::bad_response("неверный Content-Range при докачке " + url));

    auto checked = api::check_reply(std::move(response));
    if (!checked) return std::unexpected(std::move(checked.error()));
    auto file = platform::File::open(path, platform::File::Mode::WriteTruncate);
    if (!file) return std::unexpected(LauncherError::from_io(path, file.error()));
    DigestPipe digest(kChunkSize, !expected_size || *expected_size >= kThreadedDigestSize);
    auto streamed = stream_body(*checked, *file, path, 0, expected_size, unsized_limit, progress, &digest);
    if (!streamed) return std::unexpected(std::move(streamed.error()));
    return Fetched{*streamed, digest.finish()};
  }
}

}  // namespace

bool content_range_matches(const std::optional<std::string>& header, std::uint64_t have) {
  if (!header) return false;
  for (char c : *header) {
    const auto b = static_cast<unsigned char>(c);
    if (!((b >= 0x20 && b <= 0x7e) || b == '\t')) return false;
  }
  std::string_view text = trim_spaces(*header);
  constexpr std::string_view kUnit = "bytes ";
  if (!text.starts_with(kUnit)) return false;
  text.remove_prefix(kUnit.size());
  const std::size_t hyphen = text.find('-');
  if (hyphen != std::string_view::npos) text = text.substr(0, hyphen);
  auto first = parse_decimal(trim_spaces(text));
  return first && *first == have;
}

VoidResult fetch(const api::ApiClient& client, const std::string& url, const fs::path& path,
                 std::optional<std::uint64_t> expected_size, ProgressSink& progress) {
  auto fetched = fetch_counted(client, url, path, expected_size, progress);
  if (!fetched) return std::unexpected(std::move(fetched.error()));
  return {};
}

VoidResult download_to(const api::ApiClient& client, const std::string& url, const fs::path& target,
                       std::optional<std::uint64_t> expected_size, std::string_view expected_sha256,
                       bool make_backup, ProgressSink& progress) {
  const fs::path tmp = with_suffix(target, kTmpSuffix);
  for (int attempt = 1;; ++attempt) {
    const bool resumed = file_exists(tmp);
    auto fetched = fetch_counted(client, url, tmp, expected_size, progress);
    if (!fetched) return std::unexpected(std::move(fetched.error()));

    // A file written whole here was digested as it was written, and has
    // the expected size (stream_body saw to that); one that was continued
    // or found complete is read again.
    auto matches = fetched->sha256 ? Result<bool>(digest_text_equals(expected_sha256, *fetched->sha256))
                                   : file_matches(tmp, expected_size, expected_sha256);
    if (!matches) {
      progress.sub(fetched->bytes);
      return std::unexpected(std::move(matches.error()));
    }
    if (*matches) {
      auto installed = install_file(tmp, target, make_backup);
      if (!installed) progress.sub(fetched->bytes);
      return installed;
    }

    (void)platform::remove_file(tmp);
    progress.sub(fetched->bytes);
    if (attempt == 1 && resumed) {
      logging::warn(logging::target::kDownload,
                    "resumed download of " + platform::path_text(target) + " was corrupt, retrying from scratch");
      continue;
    }
    return std::unexpected(LauncherError::corrupt(platform::path_text(target)));
  }
}

namespace {

// The patch applied to the target's current content, into `tmp`, with the
// result's digest checked. The reference is released before returning, so
// the target may be replaced then (Windows refuses while it is mapped).
VoidResult apply_patch(const fs::path& patch_file, const fs::path& target, const fs::path& tmp,
                       std::uint64_t expected_size, std::string_view expected_sha256, const ProgressSink& progress) {
  auto reference = platform::FileView::open(target);
  if (!reference) return std::unexpected(LauncherError::from_io(target, reference.error()));
  auto out = platform::File::open(tmp, platform::File::Mode::WriteTruncate);
  if (!out) return std::unexpected(LauncherError::from_io(tmp, out.error()));
  Sha256 sha;
  auto applied = patch::apply(
      patch_file, reference->text(), expected_size,
      [&](std::span<const std::byte> bytes) -> VoidResult {
        if (auto ec = out->write_all(bytes)) return std::unexpected(LauncherError::from_io(tmp, ec));
        sha.update(bytes);
        return {};
      },
      progress);
  if (!applied) return applied;
  if (auto ec = out->close()) return std::unexpected(LauncherError::from_io(tmp, ec));
  if (!digest_text_equals(expected_sha256, sha.finish()))
    return std::unexpected(LauncherError::corrupt(platform::path_text(target)));
  return {};
}

bool is_transfer_failure(const LauncherError& error) {
  return error.is(LauncherError::Kind::Network) || error.is(LauncherError::Kind::Http) ||
         error.is(LauncherError::Kind::Cancelled);
}

}  // namespace

VoidResult patch_to(const api::ApiClient& client, const PatchSource& patch, const fs::path& target,
                    std::uint64_t expected_size, std::string_view expected_sha256, bool make_backup,
                    ProgressSink& progress) {
  const fs::path patch_file = with_suffix(target, kPatchSuffix);
  const fs::path tmp = with_suffix(target, kTmpSuffix);
  auto fetched = fetch_counted(client, patch.url, patch_file, patch.size, progress);
  if (!fetched) {
    if (!is_transfer_failure(fetched.error())) (void)platform::remove_file(patch_file);
    return std::unexpected(std::move(fetched.error()));
  }
  auto done = [&]() -> VoidResult {
    auto matches = fetched->sha256 ? Result<bool>(digest_text_equals(patch.sha256, *fetched->sha256))
                                   : file_matches(patch_file, patch.size, patch.sha256);
    if (!matches) return std::unexpected(std::move(matches.error()));
    if (!*matches) return std::unexpected(LauncherError::corrupt(platform::path_text(patch_file)));
    {
      std::unique_lock<std::mutex> one_at_a_time;
      if (patch.apply_lock) one_at_a_time = std::unique_lock(*patch.apply_lock);
      if (auto applied = apply_patch(patch_file, target, tmp, expected_size, expected_sha256, progress); !applied) {
        (void)platform::remove_file(tmp);
        return applied;
      }
    }
    return install_file(tmp, target, make_backup);
  }();
  // Used, or proved bad; a cancelled one may be applied next time.
  if (done || !done.error().is(LauncherError::Kind::Cancelled)) (void)platform::remove_file(patch_file);
  if (!done) progress.sub(fetched->bytes);
  return done;
}

fs::path backup_tmp_path(const fs::path& target) { return with_suffix(with_suffix(target, kBackupSuffix), kTmpSuffix); }

VoidResult install_file(const fs::path& tmp, const fs::path& target, bool make_backup) {
  if (make_backup && file_exists(target)) {
    if (auto kept = keep_first_version(target); !kept) return kept;
  }
  if (auto ec = platform::move_replace(tmp, target)) return std::unexpected(LauncherError::from_io(target, ec));
  return {};
}

bool is_retryable(const LauncherError& error) {
  switch (error.kind()) {
    case LauncherError::Kind::Network:
    case LauncherError::Kind::Corrupt:
      return true;
    case LauncherError::Kind::Http:
      return error.get<err::Http>()->status >= 500;
    default:
      return false;
  }
}

}  // namespace velmora::download
