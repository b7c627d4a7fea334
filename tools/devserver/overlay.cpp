#include "overlay.h"

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <memory>
#include <system_error>

#include "system.h"

namespace velmora::devserver {
namespace fs = std::filesystem;
namespace {

bool is_within(const fs::path& inner, const fs::path& outer) {
  auto [end, rest] = std::mismatch(outer.begin(), outer.end(), inner.begin(), inner.end());
  return end == outer.end();
}

}  // namespace

void Sha256::Free::operator()(evp_md_ctx_st* ctx) const { EVP_MD_CTX_free(ctx); }

Sha256::Sha256() : ctx_(EVP_MD_CTX_new()) { EVP_DigestInit_ex(ctx_.get(), EVP_sha256(), nullptr); }

void Sha256::update(const char* data, std::size_t n) { EVP_DigestUpdate(ctx_.get(), data, n); }

std::string Sha256::hex() {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  EVP_DigestFinal_ex(ctx_.get(), digest.data(), &length);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < length; ++i) {
    out += kHex[digest[i] >> 4];
    out += kHex[digest[i] & 15];
  }
  return out;
}

std::expected<std::string, std::string> sha256_file(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::unexpected("cannot open " + file.string());
  Sha256 sha;
  std::vector<char> buffer(1 << 20);
  while (in) {
    in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    if (in.gcount() > 0) sha.update(buffer.data(), static_cast<std::size_t>(in.gcount()));
  }
  if (in.bad()) return std::unexpected("cannot read " + file.string());
  return sha.hex();
}

std::expected<std::string, std::string> DigestCache::digest(const fs::path& file, std::uint64_t size,
                                                            std::int64_t modified) {
  const std::string key = file.string();
  {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(key);
    if (it != entries_.end() && it->second.size == size && it->second.modified == modified) {
      return it->second.sha256;
    }
  }
  // Hashed outside the lock: a big file must not hold up other listings.
  auto sha256 = sha256_file(file);
  if (!sha256) return sha256;
  std::lock_guard lock(mutex_);
  entries_[key] = Entry{size, modified, *sha256};
  return sha256;
}

std::expected<std::vector<OverlayFile>, std::string> list_overlay(const fs::path& folder, DigestCache& cache) {
  std::vector<OverlayFile> files;
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) return files;
  const fs::path base = fs::canonical(folder, ec);
  if (ec) return std::unexpected("cannot resolve " + folder.string() + ": " + ec.message());

  const std::size_t prefix = (base / "").generic_string().size();
  fs::recursive_directory_iterator it(base, fs::directory_options::none, ec);
  for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    const fs::path& path = it->path();
    // One stat per file: listing a big folder again is bound by metadata.
    auto stat = stat_file(path);
    if (!stat || !stat->regular) continue;
    std::error_code link_ec;
    if (it->is_symlink(link_ec) && !is_within(fs::canonical(path, link_ec), base)) continue;
    auto sha256 = cache.digest(path, stat->size, stat->modified_ns);
    if (!sha256) return std::unexpected(sha256.error());
    // The iterator's paths are the base followed by the relative part.
    std::string relative = path.generic_string().substr(prefix);
    files.push_back(OverlayFile{std::move(relative), stat->size, std::move(*sha256)});
  }
  if (ec) return std::unexpected("cannot list " + folder.string() + ": " + ec.message());
  std::sort(files.begin(), files.end(), [](const auto& a, const auto& b) { return a.path < b.path; });
  return files;
}

std::string percent_encode_path(std::string_view path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(path.size());
  for (unsigned char c : path) {
    bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                 c == '.' || c == '_' || c == '~' || c == '/';
    if (plain) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

std::optional<fs::path> resolve_inside(const fs::path& folder, std::string_view relative) {
  if (relative.empty()) return std::nullopt;
  fs::path candidate = folder;
  std::size_t start = 0;
  while (start <= relative.size()) {
    auto slash = relative.find('/', start);
    if (slash == std::string_view::npos) slash = relative.size();
    std::string_view segment = relative.substr(start, slash - start);
    if (segment.empty() || segment == "." || segment == ".." ||
        segment.find_first_of(std::string_view("\\\0", 2)) != std::string_view::npos) {
      return std::nullopt;
    }
    candidate /= std::string(segment);
    start = slash + 1;
  }
  std::error_code ec;
  const fs::path base = fs::canonical(folder, ec);
  if (ec) return std::nullopt;
  const fs::path resolved = fs::canonical(candidate, ec);
  if (ec || !is_within(resolved, base) || !fs::is_regular_file(resolved, ec)) return std::nullopt;
  return resolved;
}

}  // namespace velmora::devserver
