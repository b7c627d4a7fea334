#!/usr/bin/env bash
# Peak memory of a download: `velmora-cli verify` fetching one file of
# 256 MiB and one of 4 GiB (plus a 1 MiB file as the program's own floor)
# from velmora-devserver over loopback. The downloader streams through one
# fixed buffer, so the peak resident set should be about the same for all
# sizes.
#
#   bench/download_memory.sh [BUILD_DIR]
#
# BUILD_DIR defaults to build/ in the repository; only `cmake --build` of the
# targets velmora-cli and velmora-devserver is run in it. Environment:
# SIZES_MIB (default "1 256 4096"). Needs about twice the largest size free
# on the temporary folder's disk (the served file and the downloaded copy;
# checked first). The server listens on 127.0.0.1 only; the temporary
# folder is removed and the server stopped on exit.
#
# The peak resident set (ru_maxrss) is read with GNU time (/usr/bin/time)
# when it is installed, else through python3's resource.getrusage of the
# child. Neither is guaranteed on CI; that is acceptable because benchmarks
# are not run there. A benchmark, not a test.
set -euo pipefail

repo="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$repo/build}"
sizes="${SIZES_MIB:-1 256 4096}"
# shellcheck source=bench/common.sh
source "$repo/bench/common.sh"

bench_prepare memory-bench

largest=0
for mib in $sizes; do if ((mib > largest)); then largest=$mib; fi; done
need_kib=$((largest * 2 * 1024 + 512 * 1024))
free_kib=$(df -Pk "$tmp" | awk 'NR == 2 { print $4 }')
if ((free_kib < need_kib)); then
  echo "not enough free space in $tmp: $((free_kib / 1024)) MiB free, $((need_kib / 1024)) MiB needed" >&2
  exit 1
fi

declare -A rss
declare -A secs
for mib in $sizes; do
  root="$tmp/server-$mib"
  mkdir -p "$root/overlay"
  echo "serving a file of $mib MiB (zeros) ..."
  head -c "$((mib * 1048576))" /dev/zero >"$root/overlay/Blob.bin"
  bench_start_server "$server" "$root" "$tmp/server.log"
  # The server digests the file on the first manifest request; not measured.
  curl -sS --fail -o /dev/null "${bench_server_url}api/v1/client/manifest"

  game="$tmp/game" data="$tmp/data"
  mkdir -p "$game" "$data"
  printf 'MZ' >"$game/Drovnika.exe"
  start=$(bench_now)
  if ! kib=$(bench_peak_rss_kib "$cli" verify --api "$bench_server_url" --folder "$game" --data "$data" \
      2>"$tmp/cli.err" | tail -n 1); then
    echo "velmora-cli failed for $mib MiB:" >&2
    tail -n 5 "$tmp/cli.err" >&2
    exit 1
  fi
  end=$(bench_now)
  got=$(stat -c %s "$game/Blob.bin")
  [[ "$got" -eq $((mib * 1048576)) ]] || { echo "downloaded $got bytes, expected $((mib * 1048576))" >&2; exit 1; }
  rss[$mib]=$kib
  secs[$mib]=$(awk -v s="$start" -v e="$end" 'BEGIN { printf "%.1f", e - s }')
  echo "  $mib MiB: peak RSS ${kib} KiB, ${secs[$mib]} s"

  bench_stop_server
  rm -rf "$root" "$game" "$data"
done

echo
echo "peak resident memory of velmora-cli verify downloading one file:"
min="" max=""
for mib in $sizes; do
  printf '  %6s MiB file: %8s KiB peak RSS (%s s)\n' "$mib" "${rss[$mib]}" "${secs[$mib]}"
  if [[ -z "$min" || ${rss[$mib]} -lt $min ]]; then min=${rss[$mib]}; fi
  if [[ -z "$max" || ${rss[$mib]} -gt $max ]]; then max=${rss[$mib]}; fi
done
awk -v lo="$min" -v hi="$max" 'BEGIN {
  printf "  spread: %d KiB (largest / smallest = %.3f; target: about the same, independent of file size)\n", hi - lo, hi / lo
}'
