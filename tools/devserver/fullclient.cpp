#include "fullclient.h"

#include <zstd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>

#include "overlay.h"

namespace velmora::devserver {
namespace fs = std::filesystem;
namespace {

using json = nlohmann::ordered_json;

constexpr int kLevel = 3;
constexpr std::size_t kReadChunk = 1 << 20;
// The payload of the skippable frame that follows a blob's first frame.
constexpr std::string_view kSkippablePayload = "velmora-devserver skippable frame";

void put_le32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xff);
}

// Writes one download into the build folder: the bytes as they come (a
// plain pack) or cut into Zstandard frames (a blob), with size and digest.
class DownloadWriter {
 public:
  // An empty `file` only measures: size and digest, nothing written.
  DownloadWriter(const fs::path& file, std::string name, bool compress, std::uint64_t content_size)
      : name_(std::move(name)), compress_(compress), writes_(!file.empty()) {
    if (writes_) out_.open(file, std::ios::binary | std::ios::trunc);
    frame_size_ = content_size >= 2 ? std::min<std::uint64_t>(kFrameSize, (content_size + 1) / 2) : 1;
  }

  void add(const char* data, std::size_t n) {
    if (!compress_) return emit(data, n);
    while (n > 0) {
      const std::size_t take = std::min<std::size_t>(n, frame_size_ - pending_.size());
      pending_.append(data, take);
      data += take;
      n -= take;
      if (pending_.size() == frame_size_) write_frame();
    }
  }

  std::expected<Download, std::string> finish() {
    if (compress_ && (!pending_.empty() || frames_ == 0)) write_frame();
    if (writes_) out_.close();
    if ((writes_ && !out_) || failed_) return std::unexpected("cannot write " + name_);
    return Download{name_, size_, sha_.hex()};
  }

 private:
  void emit(const char* data, std::size_t n) {
    if (writes_) out_.write(data, static_cast<std::streamsize>(n));
    sha_.update(data, n);
    size_ += n;
  }

  void write_frame() {
    std::string frame(ZSTD_compressBound(pending_.size()), '\0');
    const std::size_t n = ZSTD_compress(frame.data(), frame.size(), pending_.data(), pending_.size(), kLevel);
    if (ZSTD_isError(n)) {
      failed_ = true;
      return;
    }
    emit(frame.data(), n);
    pending_.clear();
    if (++frames_ == 1) {
      std::string skippable;
      put_le32(skippable, 0x184D2A5Au);
      put_le32(skippable, static_cast<std::uint32_t>(kSkippablePayload.size()));
      skippable += kSkippablePayload;
      emit(skippable.data(), skippable.size());
    }
  }

  std::ofstream out_;
  std::string name_;
  bool compress_;
  bool writes_;
  std::uint64_t frame_size_ = 1;
  std::string pending_;
  int frames_ = 0;
  bool failed_ = false;
  Sha256 sha_;
  std::uint64_t size_ = 0;
};

// Feeds a client file's bytes to the writers.
std::expected<void, std::string> copy_into(const fs::path& file, std::vector<DownloadWriter*> writers) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::unexpected("cannot open " + file.string());
  std::vector<char> buffer(kReadChunk);
  while (in) {
    in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    const auto n = static_cast<std::size_t>(in.gcount());
    for (DownloadWriter* w : writers) w->add(buffer.data(), n);
  }
  if (in.bad()) return std::unexpected("cannot read " + file.string());
  return {};
}

std::string three_digits(std::size_t n) {
  char text[24];
  std::snprintf(text, sizeof text, "%03zu", n);
  return text;
}

std::string top_folder(const std::string& path) { return path.substr(0, path.find('/')); }

// The rules of the header: which files are raw, compressed or packed.
struct Layout {
  std::vector<std::vector<std::size_t>> packs;
  std::vector<std::size_t> compressed;
};

Layout plan_layout(const std::vector<ClientFile>& files) {
  Layout layout;
  bool next_single_compressed = true;
  std::string pack_folder;
  std::uint64_t pack_size = 0;
  for (std::size_t i = 0; i < files.size(); ++i) {
    const ClientFile& file = files[i];
    if (file.path.find('/') == std::string::npos) continue;  // raw
    if (file.size >= kSingleFileSize) {
      if (next_single_compressed) layout.compressed.push_back(i);
      next_single_compressed = !next_single_compressed;
      continue;
    }
    const std::string folder = top_folder(file.path);
    if (layout.packs.empty() || folder != pack_folder || pack_size + file.size > kPackLimit) {
      layout.packs.emplace_back();
      pack_folder = folder;
      pack_size = 0;
    }
    layout.packs.back().push_back(i);
    pack_size += file.size;
  }
  return layout;
}

json download_json(const Download& d) { return {{"path", d.name}, {"size", d.size}, {"sha256", d.sha256}}; }

}  // namespace

std::expected<FullClient, std::string> build_full_client(const fs::path& source, const fs::path& build,
                                                         std::string version) {
  DigestCache digests;
  auto listed = list_overlay(source, digests);
  if (!listed) return std::unexpected(listed.error());
  FullClient client{source, build, std::move(version), {}, {}, {}};
  for (auto& f : *listed) client.files.push_back({std::move(f.path), f.size, std::move(f.sha256)});

  const Layout layout = plan_layout(client.files);
  for (std::size_t p = 0; p < layout.packs.size(); ++p) {
    const auto& members = layout.packs[p];
    std::uint64_t size = 0;
    for (std::size_t i : members) size += client.files[i].size;
    const std::string name = "pack-" + three_digits(p) + ".bin";
    const bool zstd = p % 2 == 0;
    // The plain pack is written only when it is what is sent; its digest
    // is always needed.
    DownloadWriter plain(zstd ? fs::path() : build / name, name, false, size);
    DownloadWriter blob(zstd ? build / (name + ".zst") : fs::path(), name + ".zst", true, size);
    std::vector<DownloadWriter*> writers = {&plain};
    if (zstd) writers.push_back(&blob);
    for (std::size_t i : members) {
      if (auto ok = copy_into(source / client.files[i].path, writers); !ok) return std::unexpected(ok.error());
    }
    ClientPack pack;
    auto plain_done = plain.finish();
    if (!plain_done) return std::unexpected(plain_done.error());
    pack.plain = *plain_done;
    if (zstd) {
      auto blob_done = blob.finish();
      if (!blob_done) return std::unexpected(blob_done.error());
      pack.blob = *blob_done;
    }
    pack.files = members;
    client.packs.push_back(std::move(pack));
  }
  for (std::size_t i : layout.compressed) {
    const std::string name = "file-" + three_digits(i) + ".zst";
    DownloadWriter blob(build / name, name, true, client.files[i].size);
    if (auto ok = copy_into(source / client.files[i].path, {&blob}); !ok) return std::unexpected(ok.error());
    auto done = blob.finish();
    if (!done) return std::unexpected(done.error());
    client.compressed.push_back({i, *done});
  }
  return client;
}

std::string FullClient::manifest_json(const std::string& base) const {
  const std::string packs_base = base + "fullclient/packs/";
  json manifest;
  manifest["version"] = version;
  manifest["executable"] = "Drovnika.exe";
  manifest["baseUrl"] = base + "fullclient/files/";
  json list = json::array();
  for (const ClientFile& f : files) list.push_back({{"path", f.path}, {"size", f.size}, {"sha256", f.sha256}});
  manifest["files"] = std::move(list);
  json packs_json = json::array();
  for (const ClientPack& p : packs) {
    json entry = download_json(p.plain);
    entry["files"] = p.files;
    entry["baseUrl"] = packs_base;
    if (p.blob) entry["zstd"] = download_json(*p.blob);
    packs_json.push_back(std::move(entry));
  }
  manifest["downloadPacks"] = std::move(packs_json);
  json compressed_json = json::array();
  for (const ClientCompressed& c : compressed) {
    json entry = {{"file", c.file}};
    entry.update(download_json(c.data));
    entry["baseUrl"] = packs_base;
    compressed_json.push_back(std::move(entry));
  }
  manifest["compressedFiles"] = std::move(compressed_json);
  return manifest.dump(-1, ' ', false, json::error_handler_t::replace);
}

}  // namespace velmora::devserver
