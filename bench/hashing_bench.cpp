// Throughput of file_sha256 on a large file held in the page cache.
//
// By default the benchmark writes its own file of VELMORA_BENCH_HASH_MIB
// mebibytes (1024 unless set) into the temporary folder and removes it at
// the end; VELMORA_BENCH_HASH_FILE names an existing file to hash instead
// (bench/hashing_vs_tools.sh uses that to hash the very file it gives to
// openssl and sha256sum). The file is read once before timing so that every
// timed pass is served from the page cache.
//
// BM_file_sha256 is the launcher's code path; BM_evp_sha256_memory feeds the
// same number of bytes to the same OpenSSL digest from one 256 KiB buffer in
// memory, which is the ceiling file_sha256 can reach: the gap between the two
// is what reading the file costs.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "hashing/hashing.h"
#include "platform/platform.h"

namespace {

namespace fs = std::filesystem;

struct BenchFile {
  fs::path path;
  std::uint64_t size = 0;
  bool owned = false;  // written by this benchmark, removed at the end
};

BenchFile g_file;

std::uint64_t env_u64(const char* name, std::uint64_t fallback) {
  const auto value = velmora::platform::env(name);
  if (!value || value->empty()) return fallback;
  return std::strtoull(value->c_str(), nullptr, 10);
}

// Writes `size` bytes of cheap pseudo-random data (the content does not
// change SHA-256's speed; random data just keeps file systems honest).
bool write_file(const fs::path& path, std::uint64_t size) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) return false;
  std::vector<std::uint64_t> block(1 << 17);  // 1 MiB
  std::mt19937_64 rng(42);
  std::uint64_t left = size;
  while (left > 0) {
    for (auto& word : block) word = rng();
    const std::uint64_t n = std::min<std::uint64_t>(left, block.size() * sizeof(std::uint64_t));
    out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(n));
    left -= n;
  }
  return static_cast<bool>(out.flush());
}

// Reads the file once so that the timed passes find it in the page cache.
void warm(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<char> buffer(1 << 20);
  while (in.read(buffer.data(), static_cast<std::streamsize>(buffer.size())) || in.gcount() > 0) {
  }
}

void BM_file_sha256(benchmark::State& state) {
  for (auto _ : state) {
    auto digest = velmora::file_sha256(g_file.path);
    if (!digest) {
      state.SkipWithError(digest.error().text().c_str());
      return;
    }
    if (digest->bytes != g_file.size) {
      state.SkipWithError("file size changed while hashing");
      return;
    }
    benchmark::DoNotOptimize(digest->hex);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * g_file.size));
  state.SetLabel(std::to_string(g_file.size >> 20) + " MiB file");
}

void BM_evp_sha256_memory(benchmark::State& state) {
  std::vector<unsigned char> chunk(velmora::kHashChunkSize, 0x5a);
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  for (auto _ : state) {
    EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr);
    std::uint64_t left = g_file.size;
    while (left > 0) {
      const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, chunk.size()));
      EVP_DigestUpdate(ctx, chunk.data(), n);
      left -= n;
    }
    std::array<unsigned char, EVP_MAX_MD_SIZE> md{};
    unsigned int md_len = 0;
    EVP_DigestFinal_ex(ctx, md.data(), &md_len);
    benchmark::DoNotOptimize(md);
  }
  EVP_MD_CTX_free(ctx);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * g_file.size));
}

BENCHMARK(BM_file_sha256)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_evp_sha256_memory)->Unit(benchmark::kMillisecond)->UseRealTime();

bool prepare() {
  if (const auto given = velmora::platform::env("VELMORA_BENCH_HASH_FILE"); given && !given->empty()) {
    g_file.path = *given;
    std::error_code ec;
    g_file.size = fs::file_size(g_file.path, ec);
    if (ec) {
      std::fprintf(stderr, "cannot read %s: %s\n", given->c_str(), ec.message().c_str());
      return false;
    }
  } else {
    g_file.size = env_u64("VELMORA_BENCH_HASH_MIB", 1024) << 20;
    std::random_device rd;
    g_file.path = velmora::platform::temp_dir() / ("velmora-hash-bench-" + std::to_string(rd()) + ".bin");
    g_file.owned = true;
    if (!write_file(g_file.path, g_file.size)) {
      std::fprintf(stderr, "cannot write %s\n", g_file.path.string().c_str());
      std::error_code ec;
      fs::remove(g_file.path, ec);
      return false;
    }
  }
  warm(g_file.path);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  if (!prepare()) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (g_file.owned) {
    std::error_code ec;
    fs::remove(g_file.path, ec);
  }
  return 0;
}
