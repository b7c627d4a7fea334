// Edge coverage of the instrumented code, as the fuzzing engine reads it.
//
// Every object compiled with -fsanitize-coverage=trace-pc calls
// __sanitizer_cov_trace_pc at the start of each basic block; coverage.cpp
// (compiled without that flag) turns consecutive blocks into an edge, hashes
// it into a bitmap of hit counters and counts the hit. The block addresses
// are taken relative to the executable's start, so one input gives the same
// bitmap in every run whatever the load address.
//
// Single-threaded: the engine runs one input at a time on its main thread.
#pragma once

#include <cstddef>
#include <cstdint>

namespace velmora::fuzz {

inline constexpr unsigned kCoverageMapBits = 16;
inline constexpr std::size_t kCoverageMapSize = std::size_t{1} << kCoverageMapBits;

// The hit counters of the current input (wrapping at 256).
std::uint8_t* coverage_map();
// Clears the counters and forgets the previous block, before an input runs.
void reset_coverage();

}  // namespace velmora::fuzz
