#!/usr/bin/env bash
# Installs what is needed, builds everything from scratch and runs the tests:
# the normal build (build/); the Windows executables and their tests, built
# with MinGW-w64 (build-win/) and run under Wine;
# the normal suite, which also starts velmora-launcher.exe under Wine on a
# virtual X server; then the same suite built with the address and
# undefined-behaviour sanitizers (build-asan/, VELMORA_SANITIZE=ON). A failed
# test in any of them, or any sanitizer report from a test or from a program
# a test started, fails the run. Last, each fuzz driver runs briefly on its
# kept seeds; its findings are printed in full but do not fail the run, since
# a random search may turn up something new on any run.
set -euo pipefail
cd "$(dirname "$0")/.."

jobs="$(nproc)"
launcher=()
# A machine that has ccache may use it; a fresh one builds without.
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi

# Each phase's name and start; the time each took is printed at the end of
# the run, whether it passed or not (the last lines are what a CI log shows).
phase_names=()
phase_starts=()
phase() {
  echo "== $1 (${SECONDS} s since start)"
  phase_names+=("$1")
  phase_starts+=("$SECONDS")
}
phase_summary() {
  local status=$1 i end
  echo "== time per phase (exit status ${status})"
  for i in "${!phase_names[@]}"; do
    end="$SECONDS"
    if [ $((i + 1)) -lt "${#phase_names[@]}" ]; then end="${phase_starts[$((i + 1))]}"; fi
    printf '%6d s  %s\n' $((end - phase_starts[i])) "${phase_names[$i]}"
  done
  echo "$(printf '%6d' "$SECONDS") s  in all"
}
# The Windows libraries build in the background during the normal build.
third_party=""
on_exit() {
  local status=$?
  if [ -n "$third_party" ]; then kill "$third_party" 2>/dev/null || true; fi
  phase_summary "$status"
}
trap on_exit EXIT

phase "installing packages"
bash scripts/install-deps.sh

phase "normal build (and the Windows libraries beside it)"
# Their build is mostly configure scripts, one core each: they fill what the
# compiler leaves idle. scripts/build-windows.sh then finds them in its
# cache (it waits for the cache's lock while they are still building).
mkdir -p build-win
bash scripts/windows/third-party.sh "$PWD/build-win/third-party-prefixes.txt" >build-win/third-party.log 2>&1 &
third_party=$!
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELMORA_WINDOWS_BUILD_DIR="$PWD/build-win" \
  "${launcher[@]}"
cmake --build build -j"$jobs"

phase "Windows build and its tests under Wine"
third_party_status=0
wait "$third_party" || third_party_status=$?
third_party=""
cat build-win/third-party.log
[ "$third_party_status" -eq 0 ] || { echo "the Windows libraries failed to build (see above)"; exit 1; }
bash scripts/build-windows.sh --tests

phase "normal test run"
ctest --test-dir build --output-on-failure -j"$jobs" --timeout 600

phase "sanitized build"
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELMORA_SANITIZE=ON "${launcher[@]}"
cmake --build build-asan -j"$jobs"
phase "sanitized test run"
# The tests write sanitizer reports here (see tests/CMakeLists.txt).
reports=build-asan/sanitizer-reports
rm -rf "$reports"
mkdir -p "$reports"
sanitized_status=0
ctest --test-dir build-asan --output-on-failure -j"$jobs" --timeout 900 || sanitized_status=1
if [ -n "$(ls -A "$reports")" ]; then
  for report in "$reports"/*; do
    echo "---- $report"
    cat "$report"
  done
  echo "sanitizer findings: $(ls "$reports" | wc -l) report(s) above"
  sanitized_status=1
fi
if [ "$sanitized_status" -ne 0 ]; then
  echo "sanitized suite: FAILED (see above)"
  exit 1
fi
echo "sanitized suite: clean"

phase "fuzzing (short runs on the kept seeds)"
if bash fuzz/run.sh --seconds 10; then
  echo "fuzzing: clean"
else
  echo "fuzzing: FINDINGS (see above; they do not fail the run)"
fi

phase "done"
