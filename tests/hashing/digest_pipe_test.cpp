// The digest of a stream computed beside it equals the digest of the same
// bytes fed in one piece, with or without the pipe's own thread, and
// however the stream was cut.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "hashing/digest_pipe.h"
#include "hashing/sha256.h"

namespace velmora {
namespace {

std::string digest_in_one_piece(const std::string& bytes) {
  Sha256 sha;
  sha.update(std::as_bytes(std::span(bytes.data(), bytes.size())));
  return sha.finish();
}

// Feeds `bytes` through the pipe in pieces of at most `piece` bytes.
std::string digest_through_pipe(DigestPipe& pipe, const std::string& bytes, std::size_t piece) {
  for (std::size_t pos = 0; pos < bytes.size(); pos += piece) {
    const std::size_t n = std::min(piece, bytes.size() - pos);
    std::span<std::byte> buffer = pipe.acquire();
    std::memcpy(buffer.data(), bytes.data() + pos, n);
    pipe.submit(n);
  }
  return pipe.finish();
}

TEST(DigestPipe, GivesTheDigestOfAllBytesInOrder) {
  std::string bytes(1'000'003, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 131) ^ (i >> 9));
  const std::string expected = digest_in_one_piece(bytes);
  for (bool threaded : {false, true}) {
    for (std::size_t piece : {std::size_t{1000}, std::size_t{4096}}) {
      DigestPipe pipe(4096, threaded);
      EXPECT_EQ(digest_through_pipe(pipe, bytes, piece), expected) << threaded << " " << piece;
      // After finish it starts afresh; an unused buffer adds nothing.
      (void)pipe.acquire();
      pipe.submit(0);
      EXPECT_EQ(digest_through_pipe(pipe, "abc", 2), digest_in_one_piece("abc")) << threaded;
      EXPECT_EQ(pipe.finish(), digest_in_one_piece("")) << threaded;
    }
  }
}

TEST(DigestPipe, APipeDroppedWithBuffersInFlightEnds) {
  DigestPipe pipe(1 << 16, true);
  for (std::size_t i = 0; i < DigestPipe::kBuffers; ++i) {
    std::span<std::byte> buffer = pipe.acquire();
    std::memset(buffer.data(), 1, buffer.size());
    pipe.submit(buffer.size());
  }
  // The destructor stops the thread with work queued, and must not hang.
}

}  // namespace
}  // namespace velmora
