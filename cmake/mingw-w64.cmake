# Cross-compiles for 64-bit Windows with Debian's MinGW-w64 (the POSIX
# threads flavour, which has std::thread and friends).
#
#   cmake -S . -B build-win -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake \
#         -DVELMORA_WIN_PREFIXES="prefix1;prefix2;..."
#
# VELMORA_WIN_PREFIXES names the install folders of the third-party
# libraries built by scripts/windows/third-party.sh; headers, libraries,
# CMake packages and pkg-config files are looked up there and in the MinGW
# sysroot only, never in the Linux system folders.
#
# Programs built here run on this machine through Wine: CTest and test
# discovery call build-win/wine-run, which keeps a Wine prefix of its own in
# the build folder (made on first use) and silences Wine's debug output.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(VELMORA_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${VELMORA_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${VELMORA_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${VELMORA_MINGW_TRIPLE}-windres)
set(CMAKE_AR ${VELMORA_MINGW_TRIPLE}-gcc-ar-posix CACHE FILEPATH "Archiver")
set(CMAKE_RANLIB ${VELMORA_MINGW_TRIPLE}-gcc-ranlib-posix CACHE FILEPATH "Ranlib")

# try_compile projects read this file again: hand the prefixes on.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES VELMORA_WIN_PREFIXES)

set(CMAKE_FIND_ROOT_PATH ${VELMORA_WIN_PREFIXES} /usr/${VELMORA_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config sees the prefixes' .pc files and nothing of the Linux system.
set(_velmora_pc_dirs "")
foreach(_prefix IN LISTS VELMORA_WIN_PREFIXES)
  foreach(_sub lib/pkgconfig share/pkgconfig)
    if(IS_DIRECTORY ${_prefix}/${_sub})
      list(APPEND _velmora_pc_dirs ${_prefix}/${_sub})
    endif()
  endforeach()
endforeach()
string(REPLACE ";" ":" _velmora_pc_dirs "${_velmora_pc_dirs}")
set(ENV{PKG_CONFIG_LIBDIR} "${_velmora_pc_dirs}")
set(ENV{PKG_CONFIG_PATH} "")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")

# The Wine wrapper of the build folder, written at each configure.
set(_velmora_wine_run ${CMAKE_BINARY_DIR}/wine-run)
file(WRITE ${_velmora_wine_run} [=[#!/bin/sh
# Runs a Windows program of this build under Wine, in the build folder's own
# Wine prefix. The prefix is made once, under a lock, so that programs started
# side by side never race to create it.
here=$(cd "$(dirname "$0")" && pwd)
export WINEPREFIX="$here/wine-prefix"
export WINEDEBUG=-all
# No Mono or Gecko installer: the programs need neither.
export WINEDLLOVERRIDES="mscoree,mshtml="
if [ ! -f "$WINEPREFIX/.velmora-ready" ]; then
  mkdir -p "$WINEPREFIX"
  flock "$here/wine-prefix.lock" sh -c '
    if [ ! -f "$WINEPREFIX/.velmora-ready" ]; then
      wineboot --init >/dev/null 2>&1 && wineserver -w && touch "$WINEPREFIX/.velmora-ready"
    fi' || { echo "wine-run: cannot make the Wine prefix $WINEPREFIX" >&2; exit 125; }
fi
# Wine's server outlives the program that starts it. Started here, with none
# of the caller's output streams, it never holds a test runner's pipes open
# (CTest waits for them to close); if it runs already, this is a no-op.
wineserver -p5 </dev/null >/dev/null 2>&1 || true
exec wine "$@"
]=])
file(CHMOD ${_velmora_wine_run} PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
     WORLD_READ WORLD_EXECUTE)
set(CMAKE_CROSSCOMPILING_EMULATOR ${_velmora_wine_run})
