#!/usr/bin/env bash
# Builds the third-party libraries of the Windows executables as static
# MinGW-w64 libraries from Debian's source packages, into a cache folder
# outside the clone:
#
#   ${VELMORA_WIN_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/velmora-windows}
#
# Each library gets a prefix of its own named after its Debian source version
# (<cache>/<source>-<version>). A prefix is reused while that version, the
# versions of the libraries it is built on and the compiler are unchanged;
# the stamp file that says so is written only after a complete build, so a
# half-built prefix is built again. Build logs go to <cache>/logs/ and are
# printed when a build fails.
#
# Usage: scripts/windows/third-party.sh [PREFIX-LIST-FILE]
# Writes the prefixes, one a line, to PREFIX-LIST-FILE (default
# <cache>/prefixes.txt), ready for -DVELMORA_WIN_PREFIXES.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/../.." && pwd)
toolchain=$root/cmake/mingw-w64.cmake
cache=${VELMORA_WIN_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/velmora-windows}
jobs=2
host=x86_64-w64-mingw32
export CC=$host-gcc-posix CXX=$host-g++-posix AR=$host-gcc-ar-posix RANLIB=$host-gcc-ranlib-posix

SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"

# --- packages and sources ---------------------------------------------------

ensure_packages() {
  local packages=(g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 wine wine64 dpkg-dev cmake
                  ninja-build make pkg-config xz-utils nlohmann-json3-dev libcli11-dev
                  autoconf automake libtool)
  local missing=() p
  for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  if [ ${#missing[@]} -gt 0 ]; then
    echo "third-party: installing ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    $SUDO apt-get update -qq
    $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
  fi
}

# apt-get source needs deb-src entries, the security suite's included.
ensure_deb_src() {
  local file=/etc/apt/sources.list.d/velmora-deb-src.sources
  [ -f "$file" ] && return 0
  echo "third-party: adding Debian source entries ($file)"
  $SUDO tee "$file" >/dev/null <<'EOF'
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: bookworm bookworm-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

Types: deb-src
URIs: http://deb.debian.org/debian-security
Suites: bookworm-security
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
EOF
  $SUDO apt-get update -qq
}

# The source versions apt knows for a source package, newest first.
source_versions() {
  local versions v sorted=()
  versions=$(apt-cache showsrc "$1" 2>/dev/null | awk -v p="$1" '/^Package:/{ok=($2==p)} ok&&/^Version:/{print $2}' | sort -u)
  for v in $versions; do
    local i=0
    while [ $i -lt ${#sorted[@]} ] && dpkg --compare-versions "${sorted[$i]}" gt "$v"; do i=$((i + 1)); done
    sorted=("${sorted[@]:0:$i}" "$v" "${sorted[@]:$i}")
  done
  printf '%s\n' "${sorted[@]}"
}

# Unpacks source package $1 at version $2 into $3 with dpkg-source, which
# applies the Debian patches. Fails when the source cannot be downloaded.
fetch_source() {
  local pkg=$1 version=$2 dest=$3 dl
  dl=$cache/downloads/$pkg-$version
  if [ ! -f "$dl/.complete" ]; then
    rm -rf "$dl"
    mkdir -p "$dl"
    (cd "$dl" && apt-get source -qq --download-only "$pkg=$version") >"$dl.log" 2>&1 || return 1
    touch "$dl/.complete"
  fi
  rm -rf "$dest"
  mkdir -p "$(dirname "$dest")"
  dpkg-source -x "$dl"/*.dsc "$dest" >>"$dl.log" 2>&1
}

# --- bookkeeping ------------------------------------------------------------

declare -A version_of prefix_of
compiler_version=""  # known once the packages are in (main part below)
built=()

fail() {
  echo "third-party: $1 failed; last lines of $2:" >&2
  tail -n 40 "$2" >&2 || true
  exit 1
}

# library NAME SOURCE-PACKAGE BUILD-FUNCTION [DEPENDENCY...]
# Takes the newest source version that can be fetched (the newest whose
# prefix is already complete counts as fetched), builds it unless reused.
library() {
  local name=$1 pkg=$2 build=$3
  shift 3
  # A change of the recipe below builds the library again, too.
  local recipe
  recipe=$(declare -f "$build" | sha256sum | cut -c1-16)
  local key="$pkg compiler=$compiler_version recipe=$recipe" dep
  for dep in "$@"; do key+=" $dep=${version_of[$dep]}"; done

  local versions version chosen="" prefix stamp skipped=()
  versions=$(source_versions "$pkg")
  [ -n "$versions" ] || { echo "third-party: apt knows no source package $pkg" >&2; exit 1; }
  for version in $versions; do
    prefix=$cache/$pkg-$version
    stamp=$prefix/.velmora-stamp
    if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$key $version" ]; then
      chosen=$version
      echo "third-party: $name $version reused"
      break
    fi
    local work=$cache/build/$pkg-$version log=$cache/logs/$pkg-$version.log
    mkdir -p "$cache/build" "$cache/logs"
    if ! fetch_source "$pkg" "$version" "$work/src"; then
      skipped+=("$version")
      continue
    fi
    rm -rf "$prefix"
    mkdir -p "$prefix"
    local start=$SECONDS
    # Not under `if`, `||` or `&&`: there bash would ignore a failing step
    # of the recipe and go on with the next.
    local status
    set +e
    (set -e; cd "$work/src"; "$build" "$prefix" "$work" "$@") >"$log" 2>&1
    status=$?
    set -e
    [ $status -eq 0 ] || fail "$name $version" "$log"
    echo "$key $version" >"$stamp"
    rm -rf "$work"
    chosen=$version
    echo "third-party: $name $version built ($((SECONDS - start)) s)"
    break
  done
  if [ ${#skipped[@]} -gt 0 ]; then
    echo "third-party: $name: source ${skipped[*]} could not be fetched (see $cache/downloads/$pkg-*.log); took ${chosen:-nothing}"
  fi
  [ -n "$chosen" ] || { echo "third-party: no source of $pkg could be fetched" >&2; exit 1; }
  version_of[$name]=$chosen
  prefix_of[$name]=$cache/$pkg-$chosen
  built+=("$name")
}

# CMake with the project's toolchain file, finding the given dependencies.
cmake_cross() {
  local src=$1 bin=$2 prefix=$3
  shift 3
  cmake -S "$src" -B "$bin" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_INSTALL_PREFIX="$prefix" -DBUILD_SHARED_LIBS=OFF "$@"
  cmake --build "$bin" -j"$jobs"
  cmake --install "$bin"
}

# Debian's patches may touch configure.ac or Makefile.am; the shipped,
# generated build files are used as they are, so make them newer than their
# inputs and make does not try to run the autotools.
freshen_autotools_outputs() {
  find . \( -name configure -o -name Makefile.in -o -name aclocal.m4 -o -name 'config.h.in' \) \
       -exec touch {} +
}

# --- the libraries ----------------------------------------------------------

# zstd: plain make with the library's own Makefile. The launcher only
# decodes; the tests also compress their fixtures.
build_zstd() {
  local prefix=$1
  local vars=(ZSTD_LIB_DICTBUILDER=0 ZSTD_LIB_DEPRECATED=0 ZSTD_LEGACY_SUPPORT=0
              ZSTD_NO_ASM=1 PREFIX="$prefix" LIBDIR="$prefix/lib" INCLUDEDIR="$prefix/include"
              CC="$CC" AR="$AR" TARGET_SYSTEM=Windows_NT)
  make -C lib -j"$jobs" libzstd.a "${vars[@]}" CFLAGS="-O2"
  make -C lib install-static install-includes install-pc "${vars[@]}"
}

# libsodium: Ed25519 signatures for the launcher and the publisher. The
# minimal build leaves out the constructions nothing here uses, which also
# keeps its build short; only the library is built, not its tests.
build_sodium() {
  local prefix=$1 work=$2
  # Debian's source has no generated build files: Debian runs autoreconf too.
  autoreconf -fi
  mkdir -p "$work/obj" && cd "$work/obj"
  "$work/src/configure" --host=$host --prefix="$prefix" --enable-static --disable-shared \
                        --disable-dependency-tracking --enable-minimal --disable-ssp
  make -j"$jobs" -C src/libsodium
  make -C src/libsodium install
  make install-pkgconfigDATA
  # Static on Windows: no dllimport in the headers, and the system random
  # source (RtlGenRandom) comes from advapi32.
  local pc=$prefix/lib/pkgconfig/libsodium.pc
  sed -i 's/^Cflags: \(.*\)$/Cflags: \1 -DSODIUM_STATIC/' "$pc"
  if grep -q '^Libs.private:' "$pc"; then
    sed -i 's/^Libs.private: *\(.*\)$/Libs.private: \1 -ladvapi32/' "$pc"
  else
    echo 'Libs.private: -ladvapi32' >>"$pc"
  fi
  grep -q SODIUM_STATIC "$pc"
  grep -q advapi32 "$pc"
}

build_unistring() {
  local prefix=$1 work=$2
  freshen_autotools_outputs
  mkdir -p "$work/obj" && cd "$work/obj"
  "$work/src/configure" --host=$host --prefix="$prefix" --enable-static --disable-shared \
                        --disable-rpath --disable-dependency-tracking
  make -j"$jobs" -C lib
  make -C lib install
  # The installed <unistring/stdint.h> takes the system's <stdint.h> on glibc
  # only and otherwise #defines uint8_t and friends, which breaks std::uint8_t
  # in C++. MinGW-w64's <stdint.h> is complete C99: take it there too.
  sed -i 's/^#if __GLIBC__ >= 2$/#if __GLIBC__ >= 2 || defined __MINGW32__/' "$prefix/include/unistring/stdint.h"
  grep -q 'defined __MINGW32__' "$prefix/include/unistring/stdint.h"
}

build_idn2() {
  local prefix=$1 work=$2
  freshen_autotools_outputs
  mkdir -p "$work/obj" && cd "$work/obj"
  "$work/src/configure" --host=$host --prefix="$prefix" --enable-static --disable-shared \
                        --disable-rpath --disable-dependency-tracking --disable-doc --disable-nls \
                        --disable-gtk-doc --without-libiconv-prefix \
                        --with-libunistring-prefix="${prefix_of[libunistring]}"
  make -j"$jobs" -C gl
  make -j"$jobs" -C unistring
  make -j"$jobs" -C lib
  make -C lib install
  make install-pkgconfigDATA
}

# curl: Schannel for TLS, HTTP and HTTPS only, static. Debian builds its
# OpenSSL flavour with the last two patches (GnuTLS and NSS renames) taken off.
build_curl() {
  local prefix=$1 work=$2
  patch -R -p1 -s <debian/patches/99_nss.patch
  patch -R -p1 -s <debian/patches/90_gnutls.patch
  freshen_autotools_outputs
  mkdir -p "$work/obj" && cd "$work/obj"
  "$work/src/configure" --host=$host --prefix="$prefix" --enable-static --disable-shared \
      --disable-dependency-tracking --with-schannel --without-openssl --without-gnutls \
      --without-zlib --without-brotli --without-zstd --without-libpsl --without-libidn2 \
      --without-nghttp2 --without-nghttp3 --without-ngtcp2 --without-libssh2 --without-libssh \
      --without-librtmp --without-gssapi --disable-ldap --disable-ldaps --enable-http \
      --disable-ftp --disable-file --disable-dict --disable-telnet --disable-tftp --disable-pop3 \
      --disable-imap --disable-smtp --disable-gopher --disable-mqtt --disable-rtsp --disable-smb \
      --disable-manual --disable-docs --enable-ipv6 --without-ca-bundle --without-ca-path \
      CPPFLAGS="-DCURL_PATCHSTAMP=\\\"$(dpkg-parsechangelog -l "$work/src/debian/changelog" -S Version)\\\""
  make -j"$jobs" -C lib
  make -C lib install
  make -C include install
  make install-pkgconfigDATA
}

build_glfw() {
  cmake_cross . "$2/obj" "$1" -DGLFW_BUILD_EXAMPLES=OFF -DGLFW_BUILD_TESTS=OFF -DGLFW_BUILD_DOCS=OFF
}

build_googletest() {
  cmake_cross . "$2/obj" "$1" -DBUILD_GMOCK=ON -DINSTALL_GTEST=ON -Dgtest_disable_pthreads=OFF
}

# stb: the one translation unit Debian's libstb builds for stb_truetype and
# stb_rect_pack together, as a static library, with the patched headers.
build_stb() {
  local prefix=$1
  mkdir -p "$prefix/include/stb" "$prefix/lib/pkgconfig"
  cp ./*.h "$prefix/include/stb/"
  $CC -O2 -Wall -fwrapv -c stb_rect_pack_truetype.c -o stb_rect_pack_truetype.o
  $AR rcs "$prefix/lib/libstb.a" stb_rect_pack_truetype.o
  cat >"$prefix/lib/pkgconfig/stb.pc" <<EOF
prefix=$prefix
libdir=\${prefix}/lib
includedir=\${prefix}/include/stb

Name: stb
Description: single-file image and audio processing libraries for C/C++
Version: 0.0
Libs: -L\${libdir} -lstb
Cflags: -I\${includedir} -I\${prefix}/include
EOF
}

# Dear ImGui the way Debian's Makefile builds it (stb from libstb, the
# std::string helpers of misc/cpp included), with only the core and the GLFW
# and OpenGL 2 back-ends.
build_imgui() {
  local prefix=$1 glfw=${prefix_of[glfw3]} stb=${prefix_of[libstb]}
  local flags=(-O2 -I. -I"$stb/include" -I"$glfw/include"
               -DIMGUI_DISABLE_STB_RECT_PACK_IMPLEMENTATION "-DIMGUI_STB_RECT_PACK_FILENAME=<stb/stb_rect_pack.h>"
               -DIMGUI_DISABLE_STB_TRUETYPE_IMPLEMENTATION "-DIMGUI_STB_TRUETYPE_FILENAME=<stb/stb_truetype.h>")
  local objs=() src
  for src in imgui.cpp imgui_demo.cpp imgui_draw.cpp imgui_tables.cpp imgui_widgets.cpp misc/cpp/imgui_stdlib.cpp \
             backends/imgui_impl_glfw.cpp backends/imgui_impl_opengl2.cpp; do
    $CXX "${flags[@]}" -c "$src" -o "${src//\//_}.o" &
    objs+=("${src//\//_}.o")
    [ $(jobs -r | wc -l) -lt $jobs ] || wait -n
  done
  wait
  mkdir -p "$prefix/lib/pkgconfig" "$prefix/include/imgui/backends"
  $AR rcs "$prefix/lib/libimgui.a" "${objs[@]}"
  cp ./*.h misc/cpp/*.h "$prefix/include/imgui/"
  cp backends/imgui_impl_glfw.h backends/imgui_impl_opengl2.h "$prefix/include/imgui/backends/"
  local version
  version=$(dpkg-parsechangelog -S Version | sed 's/+.*//')
  cat >"$prefix/lib/pkgconfig/imgui.pc" <<EOF
prefix=$prefix
libdir=\${prefix}/lib
includedir=\${prefix}/include/imgui

Name: imgui
Description: Bloat-free Immediate Mode Graphical User interface for C++
Version: $version
Requires: stb
Libs: -L\${libdir} -limgui
Cflags: -I\${includedir}
EOF
}

# Header-only libraries are the same on every architecture: the installed
# headers of their Debian package are copied (never the whole /usr/include).
# header_package PACKAGE INCLUDE-FOLDER
header_package() {
  local pkg=$1 folder=$2 version prefix
  version=$(dpkg-query -W -f='${Version}' "$pkg")
  prefix=$cache/$pkg-$version
  if [ -f "$prefix/.velmora-stamp" ]; then
    echo "third-party: $pkg $version reused"
  else
    rm -rf "$prefix"
    mkdir -p "$prefix/include"
    cp -r "/usr/include/$folder" "$prefix/include/"
    echo "$pkg $version" >"$prefix/.velmora-stamp"
    echo "third-party: $pkg $version headers copied"
  fi
  prefix_of[$pkg]=$prefix
  built+=("$pkg")
}

# --- main -------------------------------------------------------------------

ensure_packages
ensure_deb_src
compiler_version=$($CC -dumpfullversion)
mkdir -p "$cache"
exec 9>"$cache/.lock"
flock 9

# Chains of libraries that do not depend on each other's.
chain_text() {
  library libunistring libunistring build_unistring
  library libidn2     libidn2      build_idn2 libunistring
}
chain_curl() {
  library curl        curl         build_curl
}
chain_rest() {
  library libzstd     libzstd      build_zstd
  library libsodium   libsodium    build_sodium
  library glfw3       glfw3        build_glfw
  library googletest  googletest   build_googletest
  library libstb      libstb       build_stb
  library imgui       imgui        build_imgui glfw3 libstb
}

start=$SECONDS
# The chains build side by side: much of a build is its configure script,
# which keeps one core busy. Each leaves complete, stamped prefixes, which
# the pass after them takes up in order (reused, nothing built again).
pids=()
for chain in chain_text chain_curl chain_rest; do
  ("$chain") &
  pids+=($!)
done
failed=0
for pid in "${pids[@]}"; do wait "$pid" || failed=1; done
[ $failed -eq 0 ] || { echo "third-party: a library failed to build (see above)" >&2; exit 1; }
chain_text >/dev/null
chain_curl >/dev/null
chain_rest >/dev/null
header_package nlohmann-json3-dev nlohmann
header_package libcli11-dev CLI

list=${1:-$cache/prefixes.txt}
: >"$list"
for name in "${built[@]}"; do echo "${prefix_of[$name]}" >>"$list"; done
echo "third-party: ready in $((SECONDS - start)) s ($cache)"
