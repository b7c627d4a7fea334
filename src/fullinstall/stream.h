// Byte streams that the full installation unpacks from: a downloaded file
// read through a fixed buffer, and a Zstandard decoder on top of it.
//
// A read gives up to the buffer's size in bytes, 0 at the end of the
// stream, or a failure as text (the system's description of a file error, or
// "ошибка распаковки zstd: {decoder's description}" for bad compressed data).
// Memory use is fixed by the buffers, never by the size of the data.
//
// Threads: a stream belongs to the thread that reads it.
#pragma once

#include <cstddef>
#include <expected>
#include <memory>
#include <span>
#include <string>

#include "platform/platform.h"

namespace velmora::fullinstall {

using ReadResult = std::expected<std::size_t, std::string>;

class ByteStream {
 public:
  virtual ~ByteStream() = default;
  // Reads up to buffer.size() bytes; 0 only at the end of the stream (or for
  // an empty buffer).
  virtual ReadResult read(std::span<std::byte> buffer) = 0;
};

// Reads a file through a buffer of its own.
class FileReader final : public ByteStream {
 public:
  static constexpr std::size_t kBufferSize = 1'048'576;

  explicit FileReader(platform::File file, std::size_t buffer_size = kBufferSize);

  ReadResult read(std::span<std::byte> buffer) override;

  // The buffered bytes not yet consumed, reading more from the file first
  // when fewer than `min` are buffered (min <= the buffer size). Fewer than
  // `min` come back only at the end of the file.
  std::expected<std::span<const std::byte>, std::string> fill(std::size_t min);
  // Marks the first `n` bytes that fill() gave as used.
  void consume(std::size_t n);

 private:
  platform::File file_;
  std::unique_ptr<std::byte[]> storage_;
  std::size_t capacity_;
  std::size_t begin_ = 0;  // first unconsumed byte
  std::size_t end_ = 0;    // one past the last buffered byte
};

// Decodes Zstandard frames one after another from `source` and hands out the
// decompressed bytes in order. Skippable frames are read past through a
// small buffer; one that the file cuts short fails with
// "обрезанный пропускаемый кадр". A decoder error, including a frame that the
// file cuts short, fails with "ошибка распаковки zstd: {description}". The
// end of the file between two frames is the end of the stream.
class ZstdReader final : public ByteStream {
 public:
  static constexpr std::size_t kSkipBufferSize = 8'192;

  explicit ZstdReader(FileReader& source);
  ~ZstdReader() override;
  ZstdReader(const ZstdReader&) = delete;
  ZstdReader& operator=(const ZstdReader&) = delete;

  ReadResult read(std::span<std::byte> buffer) override;

 private:
  // At a frame boundary: passes over skippable frames; true when a frame
  // to decode follows, false at the end of the file.
  std::expected<bool, std::string> start_frame();
  std::expected<void, std::string> skip(std::uint64_t length);

  FileReader& source_;
  struct Decoder;
  std::unique_ptr<Decoder> decoder_;
  bool in_frame_ = false;
};

}  // namespace velmora::fullinstall
