#ifdef _WIN32
#include <windows.h>
#endif
#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <limits>
#include <vector>

#include "hashing/hashing.h"
#include "platform/platform.h"
#include "support/fixtures.h"
#include "text/text.h"

namespace velmora {
namespace {

using fixtures::write_file;

// Reference digests from sha256sum / FIPS 180-4 test vectors.
constexpr std::string_view kEmptySha = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
constexpr std::string_view kAbcSha = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
constexpr std::string_view kTwoChunksOfASha = "85a84a75886e8a526dbec4e16e3375faa307b4aead79c9ed3264c0477a6f6eba";
constexpr std::string_view kMillionASha = "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0";

constexpr std::uint64_t kChunk = kHashChunkSize;

struct DigestCase {
  const char* name;
  std::string content;
  std::string_view sha;
  std::vector<std::uint64_t> chunks;  // what on_bytes must see, in order
};
void PrintTo(const DigestCase& c, std::ostream* os) { *os << c.name; }

class FileSha256 : public ::testing::TestWithParam<DigestCase> {
 protected:
  fixtures::TempDir dir;
};

TEST_P(FileSha256, DigestsInChunksAndReportsEach) {
  const DigestCase& c = GetParam();
  const fs::path file = dir / "f.bin";
  write_file(file, c.content);

  std::vector<std::uint64_t> seen;
  int checks = 0;
  auto digest = file_sha256(
      file, [&](std::uint64_t n) { seen.push_back(n); },
      [&]() -> VoidResult {
        ++checks;
        return {};
      });
  ASSERT_TRUE(digest) << digest.error().text();
  EXPECT_EQ(digest->hex, c.sha);
  EXPECT_EQ(digest->bytes, c.content.size());
  EXPECT_EQ(seen, c.chunks);
  EXPECT_EQ(checks, static_cast<int>(c.chunks.size()) + 1) << "one check before every read, the final empty one too";

  auto plain = file_sha256(file);  // callbacks may be left out
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->hex, c.sha);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FileSha256,
    ::testing::Values(DigestCase{"empty", "", kEmptySha, {}}, DigestCase{"abc", "abc", kAbcSha, {3}},
                      DigestCase{"exactly_two_chunks", std::string(2 * kChunk, 'a'), kTwoChunksOfASha, {kChunk, kChunk}},
                      DigestCase{"million_a", std::string(1'000'000, 'a'), kMillionASha,
                                 {kChunk, kChunk, kChunk, 1'000'000 - 3 * kChunk}}),
    [](const auto& info) { return std::string(info.param.name); });

// The streaming digest: any split of the input gives the same digest, and
// finish() starts afresh, so one object serves for several digests.
TEST(Sha256, AnySplitGivesTheDigestAndFinishStartsAfresh) {
  const std::string million(1'000'000, 'a');
  const std::vector<std::pair<std::string_view, std::vector<std::size_t>>> cases = {
      {kEmptySha, {}}, {kAbcSha, {3}}, {kAbcSha, {1, 0, 2}}, {kMillionASha, {1'000'000}},
      {kMillionASha, {1, 63, 64, 65, 999'807}}};
  Sha256 sha;
  for (const auto& [expected, pieces] : cases) {
    const std::string_view text = expected == kMillionASha ? std::string_view(million)
                                  : expected == kAbcSha    ? std::string_view("abc")
                                                           : std::string_view();
    std::size_t at = 0;
    for (const std::size_t n : pieces) {
      sha.update(std::as_bytes(std::span(text.substr(at, n))));
      at += n;
    }
    ASSERT_EQ(at, text.size());
    EXPECT_EQ(sha.finish(), expected) << pieces.size() << " pieces";
  }
  EXPECT_EQ(sha.finish(), kEmptySha) << "nothing fed since the last finish";
}

TEST(FileSha256Errors, CheckStopsAtChunkBoundary) {
  fixtures::TempDir dir;
  const fs::path file = dir / "big.bin";
  write_file(file, std::string(1'000'000, 'a'));

  std::uint64_t read = 0;
  int checks = 0;
  auto stop_at_third = [&]() -> VoidResult {
    if (++checks == 3) return std::unexpected(LauncherError::cancelled());
    return {};
  };
  auto digest = file_sha256(file, [&](std::uint64_t n) { read += n; }, stop_at_third);
  ASSERT_FALSE(digest);
  EXPECT_TRUE(digest.error().is(LauncherError::Kind::Cancelled)) << digest.error().text();
  EXPECT_EQ(digest.error().text(), "Операция отменена") << "only Other errors get the path";
  EXPECT_EQ(read, 2 * kChunk);
  EXPECT_EQ(checks, 3);
}

TEST(FileSha256Errors, OtherErrorsNameThePath) {
  fixtures::TempDir dir;
  const fs::path file = dir / "f.bin";
  write_file(file, "data");
  auto digest = file_sha256(file, {}, [] { return VoidResult(std::unexpected(LauncherError::other("стоп"))); });
  ASSERT_FALSE(digest);
  EXPECT_EQ(digest.error().text(), "стоп (" + platform::path_text(file) + ")");
}

TEST(FileSha256Errors, OpenFailureIsAnIoErrorWithTheFullPath) {
  fixtures::TempDir dir;
  auto digest = file_sha256(dir / "sub" / ".." / "missing.bin");
  ASSERT_FALSE(digest);
  const auto* io = digest.error().get<err::Io>();
  ASSERT_NE(io, nullptr) << digest.error().text();
  EXPECT_EQ(io->path, platform::path_text(dir / "missing.bin"));
  EXPECT_TRUE(platform::is_not_found(io->error)) << platform::describe_error(io->error);
}

TEST(FileSha256Errors, ReadFailureText) {
#ifdef _WIN32
  // A named pipe opens fine; once this end cuts the connection (from the
  // check before the first read), the read fails.
  const std::wstring name = L"\\\\.\\pipe\\velmora-digest-" + std::to_wstring(::GetCurrentProcessId());
  HANDLE server = ::CreateNamedPipeW(name.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE, 1, 4096, 4096, 0, nullptr);
  ASSERT_NE(server, INVALID_HANDLE_VALUE);
  const fs::path file(name);
  auto digest = file_sha256(file, {}, [&]() -> VoidResult {
    ::DisconnectNamedPipe(server);
    return {};
  });
  ::CloseHandle(server);
  const std::error_code failure(ERROR_PIPE_NOT_CONNECTED, std::system_category());
  const std::string shown = platform::path_text(file);
#else
  // Reading a process's memory at address 0 opens fine and fails on read.
  const fs::path mem = "/proc/self/mem";
  ASSERT_TRUE(fs::exists(mem));
  auto digest = file_sha256(mem);
  const std::error_code failure = std::make_error_code(std::errc::io_error);
  const std::string shown = "/proc/self/mem";
#endif
  ASSERT_FALSE(digest);
  ASSERT_TRUE(digest.error().is(LauncherError::Kind::Other)) << digest.error().text();
  EXPECT_EQ(digest.error().text(), "Ошибка чтения: " + platform::describe_error(failure) + " (" + shown + ")");
}

struct MatchCase {
  const char* name;
  std::optional<std::uint64_t> size;
  std::string expected;
  bool matches;
};
void PrintTo(const MatchCase& c, std::ostream* os) { *os << c.name; }

class FileMatches : public ::testing::TestWithParam<MatchCase> {};

// "hello world" is 11 bytes.
const std::string kHelloSha = "b94d27b9934d3e08a52e52d7da7dabfac484efe37a5380ee9088f7ace2efcde9";

std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

TEST_P(FileMatches, ComparesSizeThenDigest) {
  const MatchCase& c = GetParam();
  fixtures::TempDir dir;
  write_file(dir / "f", "hello world");
  auto r = file_matches(dir / "f", c.size, c.expected);
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(*r, c.matches);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FileMatches,
    ::testing::Values(MatchCase{"size_and_digest", 11, kHelloSha, true},
                      MatchCase{"size_mismatch_with_right_digest", 10, kHelloSha, false},
                      MatchCase{"no_size_right_digest", std::nullopt, kHelloSha, true},
                      MatchCase{"blanks_and_upper_case", 11, " \t" + upper(kHelloSha) + "\r\n", true},
                      MatchCase{"unicode_blanks", std::nullopt, "\u00a0" + kHelloSha + "\u3000", true},
                      MatchCase{"wrong_digest", 11, std::string(kEmptySha), false},
                      MatchCase{"inner_blank", 11, kHelloSha.substr(0, 10) + " " + kHelloSha.substr(10), false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FileMatchesErrors, MissingFileIsAnError) {
  fixtures::TempDir dir;
  auto r = file_matches(dir / "missing", 1, kHelloSha);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is(LauncherError::Kind::Io));
}

TEST(FileInfo, SizeAndNanosecondTime) {
  fixtures::TempDir dir;
  const fs::path file = dir / "f";
  write_file(file, "12345");
  // 2021-01-02 03:04:05.123456789 UTC.
  ASSERT_TRUE(fixtures::set_last_write_time(file, 1'609'556'645, 123'456'789));

  auto info = file_info(file);
  ASSERT_TRUE(info && *info);
  EXPECT_EQ((*info)->size, 5u);
  EXPECT_EQ((*info)->mtime_ns, fixtures::kFileTimeStepNs == 100 ? 1609556645123456700u : 1609556645123456789u);

  ASSERT_TRUE(fixtures::set_last_write_time(file, -14'256'000, 0));  // 1969-07-20
  info = file_info(file);
  ASSERT_TRUE(info && *info);
  EXPECT_EQ((*info)->mtime_ns, 0u) << "times before 1970 count as 0";
}

std::string decimal(unsigned __int128 n) {
  char digits[text::kMaxU128Digits];
  return std::string(digits, text::write_decimal(digits, n));
}

// Times past 2262, where nanoseconds no longer fit in signed 64 bits, keep
// every digit: a file dated 2300 and one dated 2301 are told apart.
TEST(FileInfo, TimesAfter2262KeepEveryNanosecond) {
  fixtures::TempDir dir;
  const fs::path file = dir / "f";
  write_file(file, "12345");
  struct Case {
    std::int64_t seconds;
    std::uint32_t nanoseconds;
    std::string mtime;           // where the file system keeps nanoseconds (Linux)
    std::string mtime_100ns;     // where it keeps 100 ns steps (Windows)
  };
  const Case cases[] = {
      {10'413'792'000, 123'456'789, "10413792000123456789", "10413792000123456700"},  // 2300-01-01
      {10'445'328'000, 0, "10445328000000000000", "10445328000000000000"},            // 2301-01-01
      {9'223'372'036, 854'775'808, "9223372036854775808", "9223372036854775800"},     // 2^63 ns, in 2262
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(fixtures::set_last_write_time(file, c.seconds, c.nanoseconds)) << c.mtime;
    auto info = file_info(file);
    ASSERT_TRUE(info && *info);
    EXPECT_EQ(decimal((*info)->mtime_ns), fixtures::kFileTimeStepNs == 100 ? c.mtime_100ns : c.mtime);
  }
}

// The sum is taken in 128 bits: no time a file system can record
// overflows it, and anything before 1970 is 0.
TEST(FileInfo, NanosecondsSince1970FromSecondsAndNanoseconds) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  struct Case {
    std::int64_t seconds;
    std::uint32_t nanoseconds;
    std::string mtime;
  };
  const Case cases[] = {
      {0, 0, "0"},
      {0, 1, "1"},
      {1'609'556'645, 123'456'789, "1609556645123456789"},
      {19'880'899'200, 5, "19880899200000000005"},  // 2600, past 2^64 ns
      {kMax, 999'999'999, "9223372036854775807999999999"},
      {-1, 999'999'999, "0"},
      {std::numeric_limits<std::int64_t>::min(), 0, "0"},
  };
  for (const Case& c : cases) EXPECT_EQ(decimal(nanoseconds_since_1970(c.seconds, c.nanoseconds)), c.mtime);
}

TEST(FileInfo, AbsenceAndNonFiles) {
  fixtures::TempDir dir;
  write_file(dir / "file", "x");

  auto missing = file_info(dir / "nothing" / "here");
  ASSERT_TRUE(missing);
  EXPECT_FALSE(*missing);

  auto folder = file_info(dir.path());
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().text(), "«" + platform::path_text(dir.path()) + "» — это папка, а не файл");

  // A file where a folder of the path should be: the path does not exist,
  // as on Windows.
  auto through_file = file_info(dir / "file" / "x");
  ASSERT_TRUE(through_file);
  EXPECT_FALSE(*through_file);
}

struct DigestTextCase {
  std::string text;
  std::string normalized;
};

// The quick checks agree with normalize_digest, which they stand in for.
TEST(DigestText, NormalisesAndComparesWithoutBuildingText) {
  const std::string sha(kAbcSha);
  std::string upper = sha;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const DigestTextCase cases[] = {
      {sha, sha},
      {upper, sha},
      {" \t" + upper + "\r\n", sha},
      {"\u00A0\u3000" + sha + "\u2003", sha},  // Unicode white space
      {"\u200B" + sha, "\u200B" + sha},        // zero width space is no white space
      {sha + "\xC2", sha + "\xC2"},            // a broken sequence stays
      {sha.substr(0, 63), sha.substr(0, 63)},
      {sha + "0", sha + "0"},
      {sha.substr(0, 63) + "G", sha.substr(0, 63) + "g"},
      {sha.substr(0, 32) + " " + sha.substr(33), sha.substr(0, 32) + " " + sha.substr(33)},
      {"", ""},
      {" \t ", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(normalize_digest(c.text), c.normalized) << c.text;
    const bool hex = c.normalized.size() == 64 &&
                     c.normalized.find_first_not_of("0123456789abcdef") == std::string::npos;
    EXPECT_EQ(is_digest_text(c.text), hex) << c.text;
    EXPECT_TRUE(digest_text_equals(c.text, c.normalized)) << c.text;
    EXPECT_EQ(digest_text_equals(c.text, sha), c.normalized == sha) << c.text;
    EXPECT_FALSE(digest_text_equals(c.text, c.normalized + "0")) << c.text;
  }
}

// digest_text_equals compares several bytes at a time: every byte value at
// every place within such a block is lower-cased exactly as
// normalize_digest does it, capitals only.
TEST(DigestText, ComparesEveryByteAsNormalizingWould) {
  const std::string sha(kAbcSha);
  for (std::size_t at : {std::size_t{1}, std::size_t{7}, std::size_t{8}, std::size_t{33}, std::size_t{62}}) {
    for (int b = 1; b < 256; ++b) {
      std::string text = sha;
      text[at] = static_cast<char>(b);
      const std::string normalized = normalize_digest(text);
      for (int other : {b, b | 0x20, b & ~0x20, b ^ 0x80}) {
        std::string candidate = normalized;
        candidate[at] = static_cast<char>(other);
        EXPECT_EQ(digest_text_equals(text, candidate), normalized == candidate) << at << " " << b << " " << other;
      }
    }
  }
}

}  // namespace
}  // namespace velmora
