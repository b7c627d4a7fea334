// Making and applying patches with libzstd's reference prefix.
#include "patch/patch.h"

#include <zstd.h>

#include <memory>
#include <vector>

#include "platform/platform.h"

namespace velmora::patch {

namespace {

// 128 KiB of compressed input per read, so a 64 MiB patch takes 512 reads.
constexpr std::size_t kReadChunk = 1 << 17;

struct FreeCCtx {
  void operator()(ZSTD_CCtx* ctx) const { ZSTD_freeCCtx(ctx); }
};
struct FreeDCtx {
  void operator()(ZSTD_DCtx* ctx) const { ZSTD_freeDCtx(ctx); }
};

LauncherError unfit(std::string_view why) { return LauncherError::bad_response("патч не подходит: " + std::string(why)); }

}  // namespace

// Each size is tested alone: two files of exactly 64 MiB pass, and together they just fill the
// 2^27 byte window.
bool fits(std::uint64_t reference_size, std::uint64_t result_size) {
  return reference_size <= kMaxFileSize && result_size <= kMaxFileSize;
}

std::expected<std::string, std::string> make(std::string_view reference, std::string_view result, int level) {
  if (!fits(reference.size(), result.size())) return std::unexpected("a file above the patch limit");
  std::unique_ptr<ZSTD_CCtx, FreeCCtx> ctx(ZSTD_createCCtx());
  if (!ctx) return std::unexpected("out of memory");
  // Hands back zstd's code unchecked; the loop below looks at the codes once all five are set and
  // reports the first error.
  auto set = [&](ZSTD_cParameter p, int value) { return ZSTD_CCtx_setParameter(ctx.get(), p, value); };
  for (std::size_t r : {set(ZSTD_c_compressionLevel, level), set(ZSTD_c_windowLog, kWindowLog),
                        set(ZSTD_c_enableLongDistanceMatching, 1), set(ZSTD_c_contentSizeFlag, 1),
                        set(ZSTD_c_checksumFlag, 1)})
    if (ZSTD_isError(r)) return std::unexpected(ZSTD_getErrorName(r));
  // The prefix is referenced, not copied; it serves this one frame.
  if (std::size_t r = ZSTD_CCtx_refPrefix(ctx.get(), reference.data(), reference.size()); ZSTD_isError(r))
    return std::unexpected(ZSTD_getErrorName(r));
  // Room for the worst case, so the single compress call cannot run out of output space; the
  // surplus is cut off afterwards.
  std::string out(ZSTD_compressBound(result.size()), '\0');
  const std::size_t n = ZSTD_compress2(ctx.get(), out.data(), out.size(), result.data(), result.size());
  if (ZSTD_isError(n)) return std::unexpected(ZSTD_getErrorName(n));
  out.resize(n);
  return out;
}

// Pieces reach the sink before the frame's end, its checksum and the total length are known, so
// what the sink holds counts as the result only once this returns success.
VoidResult apply(const fs::path& patch_file, std::string_view reference, std::uint64_t result_size, const Sink& sink,
                 const ProgressSink& progress) {
  if (result_size > kMaxFileSize || reference.size() > kMaxFileSize) return std::unexpected(unfit("above the size limit"));
  auto file = platform::File::open(patch_file, platform::File::Mode::Read);
  if (!file) return std::unexpected(LauncherError::from_io(patch_file, file.error()));
  std::unique_ptr<ZSTD_DCtx, FreeDCtx> ctx(ZSTD_createDCtx());
  if (!ctx) return std::unexpected(unfit("out of memory"));
  ZSTD_DCtx_setParameter(ctx.get(), ZSTD_d_windowLogMax, kWindowLog);
  // Only a reference is kept, so the bytes must stay readable and unchanged until decoding ends.
  if (std::size_t r = ZSTD_DCtx_refPrefix(ctx.get(), reference.data(), reference.size()); ZSTD_isError(r))
    return std::unexpected(unfit(ZSTD_getErrorName(r)));

  std::vector<std::byte> input(kReadChunk);
  std::vector<std::byte> output(ZSTD_DStreamOutSize());
  std::uint64_t produced = 0;
  bool frame_done = false;
  for (;;) {
    // Checked once per read, not per piece: one well-compressed chunk may cause many sink calls in
    // between.
    if (auto ok = progress.check_cancelled(); !ok) return ok;
    auto n = file->read(input);
    if (!n) return std::unexpected(LauncherError::from_io(patch_file, n.error()));
    // An empty or truncated patch also leaves here, and is told apart by frame_done below.
    if (*n == 0) break;
    // One frame and nothing after it.
    if (frame_done) return std::unexpected(unfit("data after the frame"));
    ZSTD_inBuffer in{input.data(), *n, 0};
    // Until the input is used up and the decoder holds nothing more.
    for (bool full = true; !frame_done && (in.pos < in.size || full);) {
      // The same buffer is filled again on each pass, so the sink must be done with its span when
      // it returns.
      ZSTD_outBuffer out{output.data(), output.size(), 0};
      const std::size_t ret = ZSTD_decompressStream(ctx.get(), &out, &in);
      if (ZSTD_isError(ret)) return std::unexpected(unfit(ZSTD_getErrorName(ret)));
      produced += out.pos;
      // Tested before the sink call: with result_size 100 and 90 bytes delivered, a piece of 20
      // fails here and the sink never sees it.
      if (produced > result_size) return std::unexpected(unfit("the result is too long"));
      if (out.pos > 0)
        if (auto ok = sink(std::span<const std::byte>(output.data(), out.pos)); !ok) return ok;
      // Zero means the frame is decoded and flushed completely; other values are only a hint of
      // how much input comes next.
      frame_done = ret == 0;
      // A full buffer may leave decoded bytes inside the decoder even with all input used, hence
      // another pass before the next read.
      full = out.pos == out.size;
    }
    // Catches extra bytes within the same chunk; those in a later read meet the test above.
    if (frame_done && in.pos < in.size) return std::unexpected(unfit("data after the frame"));
  }
  if (!frame_done) return std::unexpected(unfit("the patch ends early"));
  // Only a shorter result gets this far, as a longer one has already returned.
  if (produced != result_size) return std::unexpected(unfit("the result is too short"));
  return {};
}

}  // namespace velmora::patch
