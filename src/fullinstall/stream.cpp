// A buffered file reader and the Zstandard frame walker on libzstd.
#include "fullinstall/stream.h"

#include <zstd.h>
#include <zstd_errors.h>

#include <algorithm>
#include <cstring>

#include "logging/logging.h"

namespace velmora::fullinstall {

namespace {

constexpr std::uint32_t kSkippableMagicMask = 0xFFFFFFF0u;
constexpr std::uint32_t kSkippableMagic = 0x184D2A50u;
constexpr std::size_t kSkippableHeaderSize = 8;
// The longest frame header the format allows: magic number, descriptor,
// window, dictionary id and content size.
constexpr std::size_t kMaxFrameHeaderSize = 18;
constexpr const char* kTruncatedSkippable = "обрезанный пропускаемый кадр";

std::uint32_t read_le32(const std::byte* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

std::string zstd_error(std::string_view description) {
  return std::string("ошибка распаковки zstd: ").append(description);
}

}  // namespace

// ---- FileReader --------------------------------------------------------------

FileReader::FileReader(platform::File file, std::size_t buffer_size)
    : file_(std::move(file)),
      // Uninitialised on purpose: only bytes just read are ever handed out.
      storage_(std::make_unique_for_overwrite<std::byte[]>(buffer_size)),
      capacity_(buffer_size) {}

std::expected<std::span<const std::byte>, std::string> FileReader::fill(std::size_t min) {
  VELMORA_ASSERT(min <= capacity_);
  if (end_ - begin_ < min) {
    if (begin_ > 0) {
      std::memmove(storage_.get(), storage_.get() + begin_, end_ - begin_);
      end_ -= begin_;
      begin_ = 0;
    }
    while (end_ < min) {
      auto n = file_.read(std::span(storage_.get() + end_, capacity_ - end_));
      if (!n) return std::unexpected(platform::describe_error(n.error()));
      if (*n == 0) break;
      end_ += *n;
    }
  }
  return std::span<const std::byte>(storage_.get() + begin_, end_ - begin_);
}

void FileReader::consume(std::size_t n) { begin_ += std::min(n, end_ - begin_); }

ReadResult FileReader::read(std::span<std::byte> buffer) {
  if (buffer.empty()) return 0;
  auto available = fill(1);
  if (!available) return std::unexpected(available.error());
  const std::size_t n = std::min(buffer.size(), available->size());
  std::memcpy(buffer.data(), available->data(), n);
  consume(n);
  return n;
}

// ---- WindowBudget --------------------------------------------------------------

bool WindowBudget::acquire(const std::function<bool()>& stop) {
  std::unique_lock lock(mutex_);
  ++waiting_;
  while (free_ == 0) {
    if (stop && stop()) {
      --waiting_;
      return false;
    }
    freed_.wait_for(lock, kStopCheck);
  }
  --waiting_;
  --free_;
  return true;
}

void WindowBudget::release() {
  {
    std::lock_guard lock(mutex_);
    ++free_;
  }
  freed_.notify_one();
}

std::size_t WindowBudget::waiting() const {
  std::lock_guard lock(mutex_);
  return waiting_;
}

std::size_t WindowBudget::free_places() const {
  std::lock_guard lock(mutex_);
  return free_;
}

// ---- ZstdReader ----------------------------------------------------------------

struct ZstdReader::Decoder {
  struct Free {
    void operator()(ZSTD_DCtx* ctx) const { ZSTD_freeDCtx(ctx); }
  };
  std::unique_ptr<ZSTD_DCtx, Free> ctx{ZSTD_createDCtx()};
};

ZstdReader::ZstdReader(FileReader& source, WindowBudget* budget, std::function<bool()> stop)
    : source_(source), budget_(budget), stop_(std::move(stop)) {
  new_decoder(budget_ ? WindowBudget::kSmallWindowLog : WindowBudget::kLargeWindowLog);
}

ZstdReader::~ZstdReader() {
  if (large_place_) budget_->release();
}

void ZstdReader::new_decoder(int window_log) {
  decoder_ = std::make_unique<Decoder>();
  VELMORA_ASSERT(decoder_->ctx != nullptr);
  ZSTD_DCtx_setParameter(decoder_->ctx.get(), ZSTD_d_windowLogMax, window_log);
}

std::expected<void, std::string> ZstdReader::skip(std::uint64_t length) {
  std::byte discard[kSkipBufferSize];
  while (length > 0) {
    auto n = source_.read(std::span(discard, static_cast<std::size_t>(std::min<std::uint64_t>(length, sizeof discard))));
    if (!n) return std::unexpected(n.error());
    if (*n == 0) return std::unexpected(kTruncatedSkippable);
    length -= *n;
  }
  return {};
}

std::expected<bool, std::string> ZstdReader::start_frame() {
  for (;;) {
    // The whole frame header, when the file has it: the decoder then reads
    // it in one step, and a frame it refuses for its window can be started
    // again from its first byte.
    auto head = source_.fill(kMaxFrameHeaderSize);
    if (!head) return std::unexpected(head.error());
    if (head->empty()) return false;
    // Fewer than four bytes cannot be a skippable frame: the decoder
    // reports what they are.
    if (head->size() < 4 || (read_le32(head->data()) & kSkippableMagicMask) != kSkippableMagic) {
      ZSTD_DCtx_reset(decoder_->ctx.get(), ZSTD_reset_session_only);
      frame_consumed_ = false;
      return true;
    }
    if (head->size() < kSkippableHeaderSize) return std::unexpected(kTruncatedSkippable);
    const std::uint32_t length = read_le32(head->data() + 4);
    source_.consume(kSkippableHeaderSize);
    if (auto skipped = skip(length); !skipped) return std::unexpected(skipped.error());
  }
}

std::expected<void, std::string> ZstdReader::widen_window() {
  const int limit = budget_ && !large_place_ ? WindowBudget::kSmallWindowLog : WindowBudget::kLargeWindowLog;
  if (!budget_ || large_place_ || frame_consumed_)
    return std::unexpected(zstd_error("кадру нужно окно больше " + std::to_string((1u << limit) >> 20) + " МБ"));
  if (!budget_->acquire(stop_)) return std::unexpected("распаковка остановлена");
  large_place_ = true;
  new_decoder(WindowBudget::kLargeWindowLog);
  return {};
}

void ZstdReader::end_frame() {
  in_frame_ = false;
  if (!large_place_) return;
  // A decoder keeps the buffers of its largest frame: only a new one is
  // small again.
  new_decoder(WindowBudget::kSmallWindowLog);
  large_place_ = false;
  budget_->release();
}

ReadResult ZstdReader::read(std::span<std::byte> buffer) {
  if (buffer.empty()) return 0;
  for (;;) {
    if (!in_frame_) {
      auto next = start_frame();
      if (!next) return std::unexpected(next.error());
      if (!*next) return 0;
      in_frame_ = true;
    }
    auto input = source_.fill(1);
    if (!input) return std::unexpected(input.error());
    ZSTD_inBuffer in{input->data(), input->size(), 0};
    ZSTD_outBuffer out{buffer.data(), buffer.size(), 0};
    const std::size_t ret = ZSTD_decompressStream(decoder_->ctx.get(), &out, &in);
    if (ZSTD_isError(ret) && ZSTD_getErrorCode(ret) == ZSTD_error_frameParameter_windowTooLarge) {
      // Nothing of the frame is taken: it starts again with a larger limit.
      if (auto widened = widen_window(); !widened) return std::unexpected(widened.error());
      continue;
    }
    source_.consume(in.pos);
    frame_consumed_ = frame_consumed_ || in.pos > 0;
    if (ZSTD_isError(ret)) return std::unexpected(zstd_error(ZSTD_getErrorName(ret)));
    if (ret == 0) end_frame();
    if (out.pos > 0) return out.pos;
    // The file ended inside a frame: what the decoder says of a frame that
    // is short of its source bytes.
    if (input->empty() && in_frame_) return std::unexpected(zstd_error(ZSTD_getErrorString(ZSTD_error_srcSize_wrong)));
  }
}

}  // namespace velmora::fullinstall
