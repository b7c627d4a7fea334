// Patches made with the old version as the reference and applied against it:
// the result, the limits, and what the decoder refuses.
#include <gtest/gtest.h>
#include <zstd.h>

#include <random>
#include <string>

#include "patch/patch.h"
#include "support/fixtures.h"

namespace velmora::patch {
namespace {

// Builds files of seeded random bytes, makes patches between them and checks what applying each
// patch from a file on disk gives. The fixture's applied() turns both outcomes into one string,
// the rebuilt bytes or "error: " and the log text, so a test compares a single value. The same
// seed repeats the same bytes, and random bytes hardly compress, so a small patch has to come from
// matches in the reference. Tests that need the error object or a sink of their own call apply()
// directly.
std::string noise(std::size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::string s(size, '\0');
  for (char& c : s) c = static_cast<char>(random() & 0xff);
  return s;
}

// `base` with a few runs of other bytes, and a tail added.
std::string changed(std::string base, unsigned seed) {
  // For 2,000,000 bytes the runs start at 285,714, 1,000,000 and 1,995,000. Each swaps 1000 bytes
  // for 1000, so the length holds until the tail is added. The base needs at least 5000 bytes, or
  // the last offset wraps below zero.
  for (std::size_t at : {base.size() / 7, base.size() / 2, base.size() - 5000})
    base.replace(at, 1000, noise(1000, seed++));
  // The seed has moved on by three, so the tail repeats none of the replaced runs.
  return base + noise(3000, seed);
}

class NeverCancelled final : public ProgressSink {
 public:
  void set_status(std::string) override {}
  void begin(std::uint64_t) override {}
  void add(std::uint64_t) override {}
  void sub(std::uint64_t) override {}
  bool is_cancelled() const override { return cancelled; }
  bool cancelled = false;
};

class PatchTest : public ::testing::Test {
 protected:
  // The patch written to a file, applied to `reference`: the result, or
  // the error's log text.
  std::string applied(const std::string& patch_bytes, const std::string& reference, std::uint64_t size) {
    fixtures::write_file(dir_ / "patch", patch_bytes);
    std::string out;
    // The sink may get the result in pieces, so it appends. On an error the bytes gathered so far
    // are dropped and only the error text is returned.
    auto done = apply(
        dir_ / "patch", reference, size,
        [&](std::span<const std::byte> bytes) -> VoidResult {
          out.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
          return {};
        },
        progress_);
    if (!done) return "error: " + done.error().log_text();
    return out;
  }

  fixtures::TempDir dir_;
  NeverCancelled progress_;
  const std::string old_ = noise(2'000'000, 1);
  // Built from old_, so it must stay declared after it: members are initialised in declaration
  // order. Its seeds run from 2 to 5, clear of the 1 used for old_.
  const std::string new_ = changed(old_, 2);
};

TEST_F(PatchTest, TurnsTheReferenceIntoTheResultInAFractionOfItsSize) {
  auto made = make(old_, new_, 9);
  ASSERT_TRUE(made) << made.error();
  // The bound is 2,003,000 / 100 = 20,030 bytes. The reference cannot supply 3 * 1000 + 3000 =
  // 6000 of the new bytes, and the rest must cost little.
  EXPECT_LT(made->size(), new_.size() / 100) << "a change of 6 KB in 2 MB";
  EXPECT_EQ(applied(*made, old_, new_.size()), new_);

  // An empty reference and an empty result are files too.
  auto from_nothing = make("", new_, 3);
  ASSERT_TRUE(from_nothing);
  EXPECT_EQ(applied(*from_nothing, "", new_.size()), new_);
  auto to_nothing = make(old_, "", 3);
  ASSERT_TRUE(to_nothing);
  EXPECT_EQ(applied(*to_nothing, old_, 0), "");
}

TEST_F(PatchTest, WhatTheDecoderRefuses) {
  auto made = make(old_, new_, 9);
  ASSERT_TRUE(made);
  std::string flipped = *made;
  flipped[flipped.size() / 2] ^= 0x20;
  const std::string unfit = "error: Некорректный ответ сервера: патч не подходит: ";
  struct Case {
    const char* what;
    std::string patch;
    std::string reference;
    std::uint64_t size;
  };
  // Each case departs in one respect from the patch, reference and size that work together, so a
  // refusal points to that one change.
  const Case cases[] = {
      {"a flipped bit", flipped, old_, new_.size()},
      {"cut short", made->substr(0, made->size() - 10), old_, new_.size()},
      {"data after the frame", *made + "x", old_, new_.size()},
      {"a second frame", *made + *made, old_, new_.size()},
      {"another reference", *made, noise(old_.size(), 9), new_.size()},
      {"a longer result expected", *made, old_, new_.size() + 1},
      {"a shorter result expected", *made, old_, new_.size() - 1},
      {"not Zstandard at all", "plain text, not a frame", old_, new_.size()},
  };
  for (const Case& c : cases) {
    const std::string result = applied(c.patch, c.reference, c.size);
    // Only the common prefix is compared, as the decoder's detail differs by case. The message is
    // cut because a patch wrongly accepted would print 2 MB of noise.
    EXPECT_TRUE(result.starts_with(unfit)) << c.what << ": " << result.substr(0, 200);
  }
}

// A frame that asks for a window beyond the limit is refused before the
// decoder takes the memory.
TEST_F(PatchTest, AFrameAskingForALargerWindowIsRefused) {
  // Streamed without a size, the frame keeps the window it was given.
  const std::string small = noise(1000, 3);
  ZSTD_CCtx* ctx = ZSTD_createCCtx();
  // One step of the logarithm doubles the window, the smallest excess that can be asked for.
  ZSTD_CCtx_setParameter(ctx, ZSTD_c_windowLog, kWindowLog + 1);
  ZSTD_CCtx_setParameter(ctx, ZSTD_c_contentSizeFlag, 0);
  std::string out(ZSTD_compressBound(small.size()) + 64, '\0');
  ZSTD_inBuffer in{small.data(), small.size(), 0};
  ZSTD_outBuffer sink{out.data(), out.size(), 0};
  // The input first, the end apart: the compressor never learns the size.
  ZSTD_compressStream2(ctx, &sink, &in, ZSTD_e_continue);
  ZSTD_inBuffer none{nullptr, 0, 0};
  const std::size_t left = ZSTD_compressStream2(ctx, &sink, &none, ZSTD_e_end);
  ZSTD_freeCCtx(ctx);
  // Zero means the frame is finished and fully flushed; anything else would leave a truncated
  // frame, which could be refused for the wrong reason.
  ASSERT_EQ(left, 0u);
  out.resize(sink.pos);
  EXPECT_EQ(applied(out, "", small.size()).substr(0, 200),
            "error: Некорректный ответ сервера: патч не подходит: Frame requires too much memory for decoding");
}

TEST_F(PatchTest, FilesAboveTheLimitGetNoPatch) {
  // The limit is inclusive, and each of the two sizes is held to it separately.
  EXPECT_TRUE(fits(kMaxFileSize, kMaxFileSize));
  EXPECT_FALSE(fits(kMaxFileSize + 1, 1));
  EXPECT_FALSE(fits(1, kMaxFileSize + 1));
  const std::string large(kMaxFileSize + 1, 'z');
  EXPECT_EQ(make(large, "small").error(), "a file above the patch limit");
  EXPECT_EQ(make("small", large).error(), "a file above the patch limit");
  auto made = make("ab", "abc");
  ASSERT_TRUE(made);
  // The patch itself is sound and tiny; the expected size alone is one byte too large.
  EXPECT_EQ(applied(*made, "ab", kMaxFileSize + 1),
            "error: Некорректный ответ сервера: патч не подходит: above the size limit");
}

TEST_F(PatchTest, CancellationAndTheSinksErrorStopIt) {
  auto made = make(old_, new_, 3);
  ASSERT_TRUE(made);
  progress_.cancelled = true;
  EXPECT_EQ(applied(*made, old_, new_.size()), "error: Операция отменена");
  // Left set, the flag would end the next apply() as cancelled before the sink's error could show.
  progress_.cancelled = false;

  fixtures::write_file(dir_ / "patch", *made);
  int calls = 0;
  auto done = apply(
      dir_ / "patch", old_, new_.size(),
      [&](std::span<const std::byte>) -> VoidResult {
        ++calls;
        return std::unexpected(LauncherError::other("disk full"));
      },
      progress_);
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().log_text(), "disk full");
  // The sink's first error ends the work: it is not called again, and its error comes back
  // unchanged.
  EXPECT_EQ(calls, 1);

  auto missing = apply(dir_ / "none", old_, 1, [](std::span<const std::byte>) -> VoidResult { return {}; }, progress_);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().is(LauncherError::Kind::Io)) << missing.error().log_text();
}

}  // namespace
}  // namespace velmora::patch
