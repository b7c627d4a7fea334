#!/usr/bin/env bash
# Builds the Windows executables on Debian 12 with MinGW-w64:
#   build-win/velmora-launcher.exe  (GUI program)
#   build-win/velmora-cli.exe       (console program)
#   build-win/velmora-publish.exe   (console program, for server operators)
#
# Usage: scripts/build-windows.sh [--tests]
#
# Installs the packages it needs, builds the third-party libraries once into
# a cache outside the clone (scripts/windows/third-party.sh; the folder is
# $VELMORA_WIN_CACHE, by default ~/.cache/velmora-windows), configures
# build-win/ with cmake/mingw-w64.cmake and builds. With --tests it also
# builds the module tests and runs them under Wine through CTest; the tests
# that need the dev server start the Linux build's ($VELMORA_DEVSERVER, by
# default build/velmora-devserver), so build that first.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$root/build-win
run_tests=0
for arg in "$@"; do
  case $arg in
    --tests) run_tests=1 ;;
    *) echo "usage: $0 [--tests]" >&2; exit 2 ;;
  esac
done

cache=${VELMORA_WIN_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/velmora-windows}
mkdir -p "$build"
prefixes_file=$build/third-party-prefixes.txt
start=$SECONDS
VELMORA_WIN_CACHE=$cache bash "$root/scripts/windows/third-party.sh" "$prefixes_file"
prefixes=$(paste -sd';' "$prefixes_file")
echo "build-windows: third-party libraries ready ($((SECONDS - start)) s)"

devserver=${VELMORA_DEVSERVER:-$root/build/velmora-devserver}
if [ $run_tests -eq 1 ] && [ ! -x "$devserver" ]; then
  echo "build-windows: no Linux dev server at $devserver; the tests that need it are left out" >&2
  devserver=""
fi

step=$SECONDS
log=$build/configure.log
if ! cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
       -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake" -DVELMORA_WIN_PREFIXES="$prefixes" \
       -DVELMORA_DEVSERVER="$devserver" >"$log" 2>&1; then
  cat "$log" >&2
  echo "build-windows: configuring failed" >&2
  exit 1
fi

targets=(--target velmora-launcher velmora-cli velmora-publish)
[ $run_tests -eq 1 ] && targets=()
if ! cmake --build "$build" -j2 "${targets[@]}" >"$build/build.log" 2>&1; then
  grep -E -B2 -A12 'error|FAILED' "$build/build.log" | head -n 80 >&2
  echo "build-windows: the build failed; full log: $build/build.log" >&2
  exit 1
fi
echo "build-windows: built $build/velmora-launcher.exe, velmora-cli.exe and velmora-publish.exe ($((SECONDS - step)) s)"

# Each executable stands alone: it may import only DLLs of Windows itself
# (the ones Wine provides as system DLLs), never a MinGW runtime DLL.
system_dlls=/usr/lib/x86_64-linux-gnu/wine/x86_64-windows
for exe in velmora-launcher.exe velmora-cli.exe velmora-publish.exe; do
  dlls=$(x86_64-w64-mingw32-objdump -p "$build/$exe" | awk '/DLL Name:/{print $3}' | sort -fu)
  for dll in $dlls; do
    if [ ! -f "$system_dlls/${dll,,}" ]; then
      echo "build-windows: $exe imports $dll, which is not a Windows system DLL" >&2
      exit 1
    fi
  done
  echo "build-windows: $exe imports" $dlls
done

if [ $run_tests -eq 1 ]; then
  step=$SECONDS
  if ! ctest --test-dir "$build" -j2 --timeout 600 --output-on-failure >"$build/tests.log" 2>&1; then
    sed -n '/The following tests FAILED/,$p' "$build/tests.log" >&2
    echo "build-windows: tests failed under Wine; full log: $build/tests.log" >&2
    exit 1
  fi
  tail -n 3 "$build/tests.log"
  echo "build-windows: tests passed under Wine ($((SECONDS - step)) s)"
fi
