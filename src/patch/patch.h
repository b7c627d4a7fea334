// Zstandard patches: the bytes that turn one version of a file into the
// next, made with the old version as the compressor's reference prefix
// (what "zstd --patch-from=OLD NEW" writes), and applied with the old
// version as the decoder's prefix.
//
// A patch is one Zstandard frame that names its content size and carries
// the checksum of its content, so a wrong reference fails in the decoder. Both sides
// keep to one window: reference and result each have at most kMaxFileSize
// bytes, so the frame's window (kWindowLog) covers the reference and the
// result together, and the decoder refuses any frame that asks for more.
// Applying holds the reference as a read-only view of the file (mapped, not
// read into the heap) and the decoder's window, at most the size of the
// result; the result goes out chunk by chunk.
//
// Pure functions on the bytes they are given; safe on any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "error/launcher_error.h"
#include "task/task.h"

namespace velmora::patch {

namespace fs = std::filesystem;

// The largest reference and the largest result a patch is made for or
// applied to: 64 MiB each.
inline constexpr std::uint64_t kMaxFileSize = 64ull << 20;
// 2^27 bytes = 128 MiB: a window over a whole reference and result.
inline constexpr int kWindowLog = 27;
// The compression level patches are made at.
inline constexpr int kLevel = 19;

// Whether a patch between a reference and a result of these sizes is
// within the limits above.
bool fits(std::uint64_t reference_size, std::uint64_t result_size);

// The patch that turns `reference` into `result` (both within the limits),
// made at `level` with long-distance matching and the window above; a text
// saying why when the compressor fails.
std::expected<std::string, std::string> make(std::string_view reference, std::string_view result, int level = kLevel);

// Takes each piece of a result in order.
using Sink = std::function<VoidResult(std::span<const std::byte>)>;

// Decodes the patch in the file `patch_file` with `reference` as the prefix
// and hands the result to `sink`. The result must be exactly `result_size`
// bytes (at most kMaxFileSize). Errors: BadResponse "патч не подходит: {why}"
// ({why} the decoder's reason, in English) when the patch is damaged, asks
// for a larger window, holds anything after its frame, or yields other than
// `result_size` bytes; Io when it cannot be read; Cancelled when `progress`
// says so (checked between chunks); whatever `sink` returns.
VoidResult apply(const fs::path& patch_file, std::string_view reference, std::uint64_t result_size, const Sink& sink,
                 const ProgressSink& progress);

}  // namespace velmora::patch
