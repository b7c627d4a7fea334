#!/usr/bin/env bash
# Installs what is needed, builds everything from scratch and runs the tests,
# twice: the normal build (build/), then the same suite built with the address
# and undefined-behaviour sanitizers (build-asan/, VELMORA_SANITIZE=ON). A
# failed test, or any sanitizer report from a test or from a program a test
# started, fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."

jobs="$(nproc)"
launcher=()
# A machine that has ccache may use it; a fresh one builds without.
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi

phase() {
  echo "== $1 (${SECONDS} s since start)"
}

phase "installing packages"
bash scripts/install-deps.sh

phase "normal build"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${launcher[@]}"
cmake --build build -j"$jobs"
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
status=0
ctest --test-dir build-asan --output-on-failure -j"$jobs" --timeout 900 || status=$?
if [ -n "$(ls -A "$reports")" ]; then
  for report in "$reports"/*; do
    echo "---- $report"
    cat "$report"
  done
  echo "sanitizer findings: $(ls "$reports" | wc -l) report(s) above"
  status=1
fi
[ "$status" -eq 0 ] || exit "$status"

# Fuzzing goes here: fuzz/run.sh builds the fuzz drivers in a build folder of
# their own and runs each for a short fixed budget on the seeds kept in the
# repository.

phase "done"
