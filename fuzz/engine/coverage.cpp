// The trace-pc callback and its bitmap. This file must not be compiled with
// -fsanitize-coverage: the callback would call itself.
#include "coverage.h"

#include <cstring>

// Defined by the GNU linker for every executable: its lowest address.
extern "C" char __executable_start[];

namespace velmora::fuzz {

namespace {

// Zero-initialised at load time, so blocks that run before main (static
// constructors of instrumented code) find the bitmap ready.
alignas(64) std::uint8_t g_map[kCoverageMapSize];
std::uintptr_t g_previous = 0;

}  // namespace

std::uint8_t* coverage_map() { return g_map; }

void reset_coverage() {
  std::memset(g_map, 0, sizeof g_map);
  g_previous = 0;
}

}  // namespace velmora::fuzz

// The edge from the previous block to this one, as in AFL: the block's
// hashed address XOR the previous block's hash shifted by one (so that A->B
// and B->A differ, and A->A is not always slot 0).
extern "C" __attribute__((no_sanitize_address, no_sanitize_undefined)) void __sanitizer_cov_trace_pc() {
  using namespace velmora::fuzz;
  const auto pc = reinterpret_cast<std::uintptr_t>(__builtin_return_address(0)) -
                  reinterpret_cast<std::uintptr_t>(__executable_start);
  const std::uintptr_t block = (pc * 0x9E3779B97F4A7C15ull) >> (64 - kCoverageMapBits);
  ++g_map[(block ^ g_previous) & (kCoverageMapSize - 1)];
  g_previous = block >> 1;
}
