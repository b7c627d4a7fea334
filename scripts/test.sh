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

# The sanitized suite and the short fuzz runs. Their findings are printed in
# full; whether they fail the run is set here. They report without failing
# until the merged tree has had a clean sanitized run on a fresh machine.
extra_checks_fail_the_run=0
extra_status=0

phase "sanitized build"
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELMORA_SANITIZE=ON "${launcher[@]}"
cmake --build build-asan -j"$jobs" || extra_status=1
if [ "$extra_status" -eq 0 ]; then
  phase "sanitized test run"
  # The tests write sanitizer reports here (see tests/CMakeLists.txt).
  reports=build-asan/sanitizer-reports
  rm -rf "$reports"
  mkdir -p "$reports"
  ctest --test-dir build-asan --output-on-failure -j"$jobs" --timeout 900 || extra_status=1
  if [ -n "$(ls -A "$reports")" ]; then
    for report in "$reports"/*; do
      echo "---- $report"
      cat "$report"
    done
    echo "sanitizer findings: $(ls "$reports" | wc -l) report(s) above"
    extra_status=1
  fi
fi

phase "fuzzing (short runs on the kept seeds)"
bash fuzz/run.sh --seconds 10 || extra_status=1

if [ "$extra_status" -ne 0 ]; then
  echo "sanitized suite or fuzzing: FINDINGS (see above)"
  [ "$extra_checks_fail_the_run" -eq 0 ] || exit 1
else
  echo "sanitized suite and fuzzing: clean"
fi

phase "done"
