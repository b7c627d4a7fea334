// SHA-256 of a stream of bytes, computed while the stream goes on: the
// producer (a download) fills the buffers the pipe lends it and hands them
// back full; a thread of the pipe's own digests them in order, so receiving
// and writing never wait for the digest of the bytes before. A pipe made
// without a thread (or whose thread cannot start) digests each buffer as it
// is handed back, on the producer's thread.
//
// Threads: one producer at a time calls acquire, submit and finish; the
// pipe's own thread ends with the object.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "hashing/sha256.h"

namespace velmora {

class DigestPipe {
 public:
  // Buffers lent out and in flight at most: a few chunks, so the digest may
  // fall behind by that much before the producer waits for it.
  static constexpr std::size_t kBuffers = 4;

  // Buffers of `buffer_size` bytes; `threaded` digests on a thread of the
  // pipe's own.
  DigestPipe(std::size_t buffer_size, bool threaded);
  ~DigestPipe();
  DigestPipe(const DigestPipe&) = delete;
  DigestPipe& operator=(const DigestPipe&) = delete;

  // A free buffer to fill, once one is free.
  [[nodiscard]] std::span<std::byte> acquire();
  // The buffer acquire() gave last holds `n` bytes for the digest (0 gives
  // it back unused).
  void submit(std::size_t n);
  // The digest of all bytes submitted since the start or the last finish,
  // as 64 lower-case hexadecimal characters, once they are all digested.
  [[nodiscard]] std::string finish();

 private:
  void run();

  std::size_t buffer_size_;
  std::vector<std::unique_ptr<std::byte[]>> storage_;
  Sha256 sha_;

  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<std::size_t> free_;                          // indexes of free buffers
  std::vector<std::pair<std::size_t, std::size_t>> full_;  // (index, bytes), oldest first
  std::size_t lent_ = 0;                                   // the buffer acquire() gave last
  bool busy_ = false;                                      // the thread is digesting a buffer
  bool stop_ = false;
  std::thread thread_;
};

}  // namespace velmora
