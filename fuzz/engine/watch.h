// The input that is running, watched: when the process dies while it runs
// (a sanitizer report, an abort, a time-out), the input is written to the
// findings folder as "{kind}-{hash}" so that `driver --run FILE` repeats it.
//
// One input at a time, on the engine's thread; the handlers run from the
// sanitizers' death callbacks and from SIGALRM.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace velmora::fuzz {

std::int64_t now_ns();
// FNV-1a of the bytes, the name of an input on disk.
std::uint64_t fnv1a(const std::uint8_t* data, std::size_t size);
// `v` as 16 lower-case hexadecimal digits at `out` (no terminator).
void hex16(std::uint64_t v, char* out);

struct WatchSettings {
  std::string_view findings_folder;  // where inputs are written
  bool save_findings = true;         // false when re-running saved inputs
  double timeout_seconds = 10;       // 0: no limit
};

// Installs the death callbacks, the allocation counters and the one-second
// alarm. False when the folder's name is too long.
bool start_watching(const WatchSettings& settings);

// Brackets one run of the driver on `data`.
void input_started(const std::uint8_t* data, std::size_t size);
void input_finished();
// Whether the running input released as many allocations as it made.
bool input_allocations_balanced();

// Writes the running input as "{kind}-{hash}" (async-signal-safe).
void save_running_input(const char* kind);

}  // namespace velmora::fuzz
