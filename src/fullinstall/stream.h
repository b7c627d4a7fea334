// Byte streams that the full installation unpacks from: a downloaded file
// read through a fixed buffer, and a Zstandard decoder on top of it.
//
// A read gives up to the buffer's size in bytes, 0 at the end of the
// stream, or a failure as text (the system's description of a file error, or
// "ошибка распаковки zstd: {decoder's description}" for bad compressed data).
// Memory use is fixed by the buffers and the decoder's window (bounded by a
// WindowBudget), never by the size of the data.
//
// Threads: a stream belongs to the thread that reads it; a WindowBudget is
// shared by all.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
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

// The memory for Zstandard windows that the decoders of one installation
// share. A decoder's memory is about its frame's window, which the frame
// declares: a hostile blob of a few bytes may ask every decoder for the
// library's limit, 128 MiB. So a decoder takes windows up to
// kSmallWindowLog (8 MiB, what every compression level but the "ultra"
// ones and long-distance mode uses) on its own, and a frame with a larger
// window, up to kLargeWindowLog, first waits for one of a few large-window
// places, given back when the frame ends. With 16 download threads and 2
// places the windows take at most 14 × 8 + 2 × 128 MiB and a bit. A
// frame that declares more than kLargeWindowLog is refused.
//
// Threads: any; acquire blocks the caller.
class WindowBudget {
 public:
  static constexpr int kSmallWindowLog = 23;
  static constexpr int kLargeWindowLog = 27;
  static constexpr std::size_t kLargePlaces = 2;
  // How often a waiting acquire asks whether to give up.
  static constexpr std::chrono::milliseconds kStopCheck{100};

  explicit WindowBudget(std::size_t large_places = kLargePlaces) : free_(large_places) {}

  // Takes a large-window place, waiting while none is free; false, with
  // nothing taken, as soon as `stop` answers true.
  bool acquire(const std::function<bool()>& stop);
  void release();

  // For tests: callers waiting in acquire, and places free.
  std::size_t waiting() const;
  std::size_t free_places() const;

 private:
  mutable std::mutex mutex_;
  std::condition_variable freed_;
  std::size_t free_;
  std::size_t waiting_ = 0;
};

// Decodes Zstandard frames one after another from `source` and hands out the
// decompressed bytes in order. Skippable frames are read past through a
// small buffer; one that the file cuts short fails with
// "обрезанный пропускаемый кадр". A decoder error, including a frame that the
// file cuts short, fails with "ошибка распаковки zstd: {description}"; a
// frame whose window exceeds what the budget allows with
// "ошибка распаковки zstd: кадру нужно окно больше {n} МБ". The end of the
// file between two frames is the end of the stream.
//
// With a budget, frames with windows beyond its small limit wait for a
// large-window place (see WindowBudget); while waiting, `stop` is asked
// regularly, and when it answers true the read fails with
// "распаковка остановлена". Without a budget a frame may have any window up
// to the large limit.
class ZstdReader final : public ByteStream {
 public:
  static constexpr std::size_t kSkipBufferSize = 8'192;

  explicit ZstdReader(FileReader& source, WindowBudget* budget = nullptr, std::function<bool()> stop = {});
  ~ZstdReader() override;
  ZstdReader(const ZstdReader&) = delete;
  ZstdReader& operator=(const ZstdReader&) = delete;

  ReadResult read(std::span<std::byte> buffer) override;

 private:
  // At a frame boundary: passes over skippable frames; true when a frame
  // to decode follows, false at the end of the file.
  std::expected<bool, std::string> start_frame();
  std::expected<void, std::string> skip(std::uint64_t length);
  // A frame's window is larger than the decoder allows now: takes a large
  // place (once per frame), so the frame can be decoded from its start.
  std::expected<void, std::string> widen_window();
  // The frame ended: a large place goes back, and with it the decoder's
  // large buffers.
  void end_frame();
  void new_decoder(int window_log);

  FileReader& source_;
  WindowBudget* budget_;
  std::function<bool()> stop_;
  struct Decoder;
  std::unique_ptr<Decoder> decoder_;
  bool in_frame_ = false;
  bool frame_consumed_ = false;  // bytes of the current frame were taken
  bool large_place_ = false;
};

}  // namespace velmora::fullinstall
