// The Zstandard frame walker and unpack_exact on files made here.
#include <gtest/gtest.h>
#include <zstd.h>

#include <atomic>
#include <string>
#include <thread>

#include "fullinstall/frames.h"
#include "fullinstall/fullinstall.h"
#include "fullinstall/stream.h"
#include "hashing/hashing.h"
#include "support/fixtures.h"
#include "support/process.h"

namespace velmora::fullinstall {
namespace {

namespace fs = std::filesystem;
using fixtures::read_file;
using fixtures::write_file;
using testing::rle_frame;
using namespace std::chrono_literals;

// Repeatable test data with values from 0 to 250. The i / 977 term shifts the sequence now and
// then, so it does not simply repeat every 251 bytes and misplaced blocks show up in a comparison.
// Different seeds give different content: with seed 1 the first two bytes are 1 and 132.
std::string pattern(std::size_t n, int seed) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + i / 977 + seed) % 251);
  return s;
}

// The output starts at the worst-case size and is cut to the length the compressor returns.
// Without the cut, trailing zero bytes would follow the frame and be read as the start of another.
std::string frame(const std::string& data) {
  std::string out(ZSTD_compressBound(data.size()), '\0');
  out.resize(ZSTD_compress(out.data(), out.size(), data.data(), data.size(), 3));
  return out;
}

// Builds four magic bytes, a little-endian 32-bit length and the payload. The length is given
// apart from the payload so that a frame can promise more than it holds; 20000 is 0x4E20 and
// becomes 20 4E 00 00. The low four bits of the first byte select one of the sixteen skippable
// magics.
std::string skippable(std::uint32_t declared, const std::string& payload, std::uint8_t magic_low = 0xA) {
  std::string out = {static_cast<char>(0x50 | magic_low), 0x2A, 0x4D, 0x18};
  for (int i = 0; i < 4; ++i) out += static_cast<char>((declared >> (8 * i)) & 0xff);
  return out + payload;
}

std::string digest_of(const std::string& bytes) {
  Sha256 h;
  h.update(std::as_bytes(std::span(bytes.data(), bytes.size())));
  return h.finish();
}

class ZstdStreamTest : public ::testing::Test {
 protected:
  // Everything the stream yields for a file of `bytes`, read through a
  // small buffer so that frames end in the middle of reads; or the error.
  std::string decode(const std::string& bytes, std::string* error = nullptr, std::size_t file_buffer = 4096) {
    write_file(dir_ / "blob", bytes);
    FileReader reader(platform::File::open(dir_ / "blob", platform::File::Mode::Read).value(), file_buffer);
    ZstdReader zstd(reader);
    std::string out;
    std::byte buffer[1000];
    // A read of 0 bytes ends the stream. On failure the bytes decoded so far are still returned,
    // and error is written only then, so a caller must start with an empty string to recognise
    // success.
    for (;;) {
      auto n = zstd.read(buffer);
      if (!n) {
        if (error) *error = n.error();
        return out;
      }
      if (*n == 0) return out;
      out.append(reinterpret_cast<const char*>(buffer), *n);
    }
  }
  fixtures::TempDir dir_;
};

TEST_F(ZstdStreamTest, DecodesFramesInOrderAndPassesOverSkippableOnes) {
  const std::string a = pattern(300'000, 1), b = pattern(20'000, 2), c = pattern(1, 3);
  std::string error;
  // A skippable payload larger than the skip buffer, and one with another
  // magic of the skippable range.
  const std::string blob = skippable(3, "abc") + frame(a) + skippable(20'000, pattern(20'000, 9), 0x0) + frame(b) +
                           frame("") + skippable(0, "", 0xF) + frame(c);
  // The empty frame and the empty skippable one sit in the middle on purpose: neither yields a
  // byte, yet they must not be taken for the end of the stream, or c would be lost.
  EXPECT_EQ(decode(blob, &error), a + b + c);
  EXPECT_EQ(error, "");
  EXPECT_EQ(decode("", &error), "");
  EXPECT_EQ(error, "");
}

TEST_F(ZstdStreamTest, BrokenDataFailsWithTheDecodersDescription) {
  const std::string a = pattern(100'000, 4);
  struct Case {
    const char* name;
    std::string bytes;
    std::string error;
  };
  const std::string whole = frame(a);
  // An empty skippable frame is 8 bytes long, so cutting it to 6 ends the file inside the length
  // field. The other truncated one declares 100 bytes and carries 5. A file ending inside a frame
  // is an error, unlike one ending between frames.
  const std::vector<Case> cases = {
      {"truncated skippable payload", frame(a) + skippable(100, "short"), "обрезанный пропускаемый кадр"},
      {"truncated skippable header", frame(a) + skippable(0, "").substr(0, 6), "обрезанный пропускаемый кадр"},
      {"garbage", std::string("this is not zstd at all"), "ошибка распаковки zstd: Unknown frame descriptor"},
      {"garbage after a frame", frame(a) + "junk", "ошибка распаковки zstd: Unknown frame descriptor"},
      {"frame cut short", whole.substr(0, whole.size() - 5), "ошибка распаковки zstd: Src size is incorrect"},
  };
  for (const Case& c : cases) {
    std::string error;
    // The decoded part is ignored here, since frames ahead of the damage may already have been
    // delivered.
    decode(c.bytes, &error);
    EXPECT_EQ(error, c.error) << c.name;
  }
}

// A stream of one file through a decoder that shares `budget`, read in
// steps by hand.
struct BudgetedStream {
  BudgetedStream(const fs::path& file, WindowBudget& budget, std::function<bool()> stop = {})
      : reader(platform::File::open(file, platform::File::Mode::Read).value()),
        zstd(reader, &budget, std::move(stop)) {}
  // Reads up to `n` bytes (all of the rest when 0); the error, if any.
  std::string read(std::size_t n = 0) {
    std::byte buffer[4096];
    // got counts the bytes of the current call, while out keeps growing across calls. With n = 0
    // the loop runs until the end of the stream or an error; otherwise the span is trimmed so that
    // no more than n bytes are taken.
    for (std::size_t got = 0; n == 0 || got < n;) {
      auto r = zstd.read(std::span(buffer, n == 0 ? sizeof buffer : std::min(sizeof buffer, n - got)));
      if (!r) return r.error();
      if (*r == 0) break;
      out.append(reinterpret_cast<const char*>(buffer), *r);
      got += *r;
    }
    return "";
  }
  // Must stay declared before zstd: members are built in this order, and the decoder is
  // constructed on the reader.
  FileReader reader;
  ZstdReader zstd;
  std::string out;
};

TEST_F(ZstdStreamTest, WindowsBeyondTheSmallLimitWaitForAPlaceAndGiveItBack) {
  // Windows of 16 MiB: beyond what a decoder takes on its own. One place.
  write_file(dir_ / "a.zst", rle_frame(24, 4, 'a') + frame("then small"));
  write_file(dir_ / "b.zst", rle_frame(24, 2, 'b'));
  WindowBudget budget(1);
  BudgetedStream a(dir_ / "a.zst", budget);
  // The frame unpacks to 4 * 131072 = 524288 bytes, so after 1000 of them the stream is still well
  // inside it.
  ASSERT_EQ(a.read(1000), "");
  EXPECT_EQ(budget.free_places(), 0u) << "a holds the place inside its frame";

  // Atomic because it is checked while the thread runs. The two strings need no such care, as they
  // are read after the join.
  std::atomic<bool> b_done{false};
  std::string b_error, b_out;
  std::thread other([&] {
    BudgetedStream b(dir_ / "b.zst", budget);
    b_error = b.read();
    b_out = std::move(b.out);
    b_done = true;
  });
  // Waiting until b is queued fixes the order. If a finished first, b could take the free place at
  // once and the wait would go untested.
  ASSERT_TRUE(fixtures::eventually([&] { return budget.waiting() == 1; }, 10s));
  EXPECT_FALSE(b_done);
  // The end of a's large frame gives the place back; its small frame
  // after it needs none.
  EXPECT_EQ(a.read(), "");
  other.join();
  EXPECT_EQ(a.out, std::string(4 * 131072, 'a') + "then small");
  EXPECT_EQ(b_error, "");
  EXPECT_EQ(b_out, std::string(2 * 131072, 'b'));
  EXPECT_EQ(budget.free_places(), 1u);
  EXPECT_EQ(budget.waiting(), 0u);
}

TEST_F(ZstdStreamTest, AWaitForAPlaceEndsWhenTheJobStops) {
  write_file(dir_ / "a.zst", rle_frame(24, 2, 'a'));
  // With no places at all, nothing can ever be given back, so the stop callback is the one way out
  // of the wait.
  WindowBudget budget(0);
  std::atomic<bool> stop{false};
  std::string error;
  std::thread waiting([&] {
    BudgetedStream s(dir_ / "a.zst", budget, [&] { return stop.load(); });
    error = s.read();
  });
  // The stop is raised only once the thread is known to be waiting, so the test covers leaving a
  // wait rather than refusing to begin one.
  ASSERT_TRUE(fixtures::eventually([&] { return budget.waiting() == 1; }, 10s));
  stop = true;
  waiting.join();
  EXPECT_EQ(error, "распаковка остановлена");
  // An abandoned wait must also leave the count of waiters, not just return an error.
  EXPECT_EQ(budget.waiting(), 0u);
}

TEST_F(ZstdStreamTest, SmallWindowsNeedNoPlaceAndTooLargeOnesAreRefused) {
  // Up to 8 MiB a decoder decodes on its own, even with no place at all.
  write_file(dir_ / "small.zst", rle_frame(23, 2, 's') + frame(pattern(300'000, 1)));
  WindowBudget none(0);
  BudgetedStream small(dir_ / "small.zst", none);
  EXPECT_EQ(small.read(), "");
  EXPECT_EQ(small.out, std::string(2 * 131072, 's') + pattern(300'000, 1));

  // Beyond 128 MiB: refused, with or without a budget, before any byte.
  std::string error;
  // 2^28 bytes is 256 MiB. The empty result shows that the window is judged before any data of the
  // frame is delivered.
  EXPECT_EQ(decode(rle_frame(28, 1, 'x'), &error), "");
  EXPECT_EQ(error, "ошибка распаковки zstd: кадру нужно окно больше 128 МБ");
  write_file(dir_ / "large.zst", rle_frame(28, 1, 'x'));
  WindowBudget budget;
  BudgetedStream large(dir_ / "large.zst", budget);
  EXPECT_EQ(large.read(), "ошибка распаковки zstd: кадру нужно окно больше 128 МБ");
  EXPECT_EQ(large.out, "");
}

class UnpackTest : public ZstdStreamTest {
 protected:
  // Records added bytes so that a test can show none were reported, and carries the cancel flag;
  // other reports are dropped.
  struct Quiet final : ProgressSink {
    void set_status(std::string) override {}
    void begin(std::uint64_t) override {}
    void add(std::uint64_t n) override { added += n; }
    void sub(std::uint64_t) override {}
    bool is_cancelled() const override { return cancelled; }
    std::uint64_t added = 0;
    bool cancelled = false;
  };

  VoidResult unpack(const std::string& source, const fs::path& target, std::uint64_t count,
                    const std::string& digest) {
    // The source is read as plain bytes with no decoder between. unpack_exact accepts a ZstdReader
    // in the same place, as the last test does.
    write_file(dir_ / "source", source);
    FileReader reader(platform::File::open(dir_ / "source", platform::File::Mode::Read).value());
    return unpack_exact(reader, target, count, digest, progress_);
  }
  Quiet progress_;
};

TEST_F(UnpackTest, TakesExactlyItsBytesAndPutsOnlyVerifiedDataInPlace) {
  const std::string data = pattern(700'000, 5);
  const fs::path target = dir_ / "out" / "deep" / "file.bin";
  const fs::path tmp = target.string() + ".launcher_tmp";
  // Known content in the target lets the later checks tell a replaced file from one left as it
  // was.
  write_file(target, "old content");

  // Digest upper-case with blanks: compared after trimming.
  std::string shown = digest_of(data.substr(0, 600'000));
  for (char& ch : shown) ch = static_cast<char>(std::toupper(ch));
  // The source holds 700000 bytes and 600000 are asked for. The rest is left alone and is not an
  // error, so several files can be taken from one stream in turn.
  ASSERT_TRUE(unpack(data, target, 600'000, " " + shown + " "));
  EXPECT_EQ(read_file(target), data.substr(0, 600'000));
  EXPECT_FALSE(fs::exists(tmp));
  EXPECT_EQ(progress_.added, 0u) << "unpacking counts no progress";

  write_file(target, "old content");
  // The count is right and only the digest differs, so the refusal comes after the bytes were
  // taken. The old file must survive it and the temporary one must go.
  auto wrong = unpack(data, target, 600'000, digest_of("something else"));
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().text(), "Файл «" + target.string() +
                                      "» повреждён или изменён: размер или контрольная сумма не совпадают");
  EXPECT_EQ(read_file(target), "old content");
  EXPECT_FALSE(fs::exists(tmp));

  // The source ends after 1000 bytes. Running out early is reported as Corrupt, the same kind of
  // result as damaged content rather than a separate reading error.
  auto shorter = unpack(data.substr(0, 1000), target, 600'000, digest_of(data.substr(0, 600'000)));
  ASSERT_FALSE(shorter);
  EXPECT_TRUE(shorter.error().is(LauncherError::Kind::Corrupt));
  EXPECT_EQ(read_file(target), "old content");
  EXPECT_FALSE(fs::exists(tmp));

  progress_.cancelled = true;
  // Data, count and digest are valid here, so the cancel flag alone causes the failure.
  auto cancelled = unpack(data, target, 600'000, digest_of(data.substr(0, 600'000)));
  ASSERT_FALSE(cancelled);
  EXPECT_TRUE(cancelled.error().is(LauncherError::Kind::Cancelled));
  EXPECT_EQ(read_file(target), "old content");
}

TEST_F(UnpackTest, ADecoderFailureNamesTheTarget) {
  const fs::path target = dir_ / "t.bin";
  write_file(dir_ / "bad.zst", "garbage garbage");
  FileReader reader(platform::File::open(dir_ / "bad.zst", platform::File::Mode::Read).value());
  ZstdReader zstd(reader);
  auto failed = unpack_exact(zstd, target, 10, digest_of("0123456789"), progress_);
  ASSERT_FALSE(failed);
  // The decoder's own text is kept and prefixed with the target's path. The path of the source,
  // bad.zst, does not appear.
  EXPECT_EQ(failed.error().text(),
            "Ошибка распаковки «" + target.string() + "»: ошибка распаковки zstd: Unknown frame descriptor");
  // The target did not exist before, so a failure must leave neither an incomplete file nor the
  // temporary one.
  EXPECT_FALSE(fs::exists(target));
  EXPECT_FALSE(fs::exists(target.string() + ".launcher_tmp"));
}

}  // namespace
}  // namespace velmora::fullinstall
