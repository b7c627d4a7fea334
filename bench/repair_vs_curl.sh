#!/usr/bin/env bash
# Repair throughput: `velmora-cli verify` downloading a whole overlay of
# about 1 GiB in 100 files from velmora-devserver over loopback, against
# curl fetching the same files one after another (one curl process, one
# connection) followed by `sha256sum -c` on them, and against the ceiling
# of a verified download: the smaller of curl alone and SHA-256 in memory
# on one core (`openssl speed -evp sha256 -bytes 1048576`).
#
#   bench/repair_vs_curl.sh [BUILD_DIR]
#
# BUILD_DIR defaults to build/ in the repository; only `cmake --build` of the
# targets velmora-cli and velmora-devserver is run in it. Environment:
# FILES (default 100), TOTAL_MIB (default 1024, split evenly over the files),
# REPS (default 3), THREADS (the launcher's --threads, default 4, the
# setting's default); CLI (another velmora-cli to measure, e.g. an older
# build, side by side with this one). The server listens on 127.0.0.1 only. Everything lives in
# one temporary folder that is removed on exit, with the server stopped.
# A benchmark, not a test: CI does not run it.
#
# Each repetition runs the launcher, then curl + sha256sum, both from a
# cold start into an empty folder (the served files stay in the page cache;
# `sync` runs before each timed part so one side's write-back does not land
# on the other). Figures are medians; MB/s means 10^6 bytes per second.
set -euo pipefail

repo="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$repo/build}"
files="${FILES:-100}"
total_mib="${TOTAL_MIB:-1024}"
reps="${REPS:-3}"
# shellcheck source=bench/common.sh
source "$repo/bench/common.sh"

bench_prepare repair-bench
threads="${THREADS:-4}"
other_cli="${CLI:-}"

file_bytes=$((total_mib * 1048576 / files))
total_bytes=$((file_bytes * files))
root="$tmp/server"
mkdir -p "$root/overlay/Data"
echo "creating $files files of $file_bytes bytes in $root/overlay ..."
for ((i = 0; i < files; i++)); do
  openssl rand -out "$(printf '%s/overlay/Data/Pack_%03d.bin' "$root" "$i")" "$file_bytes"
done
(cd "$root/overlay" && sha256sum Data/*) >"$tmp/sums"

bench_start_server "$server" "$root" "$tmp/server.log"
url="$bench_server_url"
echo "dev server at $url"
# The first manifest request digests the overlay on the server; do it now so
# that neither side pays for it.
curl -sS --fail -o "$tmp/manifest.json" "${url}api/v1/client/manifest"
grep -o '"url":"[^"]*"' "$tmp/manifest.json" | sed 's/^"url":"\(.*\)"$/\1/' >"$tmp/urls"
[[ $(wc -l <"$tmp/urls") -eq "$files" ]] || { echo "the manifest does not list $files files" >&2; exit 1; }
# One curl process fetching every file in turn over one connection.
while read -r link; do
  case "$link" in
    http://*) full="$link" ;;
    *) full="${url}${link#/}" ;;
  esac
  printf 'url = "%s"\noutput = "%s"\n' "$full" "${full#"${url}"files/}"
done <"$tmp/urls" >"$tmp/curl.cfg"

# Seconds of one repair by the launcher BINARY (ARGS follow).
run_launcher() {
  local binary="$1" game="$tmp/game" data="$tmp/data"
  shift
  rm -rf "$game" "$data"
  mkdir -p "$game" "$data"
  printf 'MZ' >"$game/Drovnika.exe"
  sync
  local start end
  start=$(bench_now)
  if ! "$binary" verify --api "$url" --folder "$game" --data "$data" "$@" >"$tmp/cli.out" 2>"$tmp/cli.err"; then
    echo "velmora-cli failed:" >&2
    tail -n 5 "$tmp/cli.err" "$tmp/cli.out" >&2
    exit 1
  fi
  end=$(bench_now)
  # Not timed: the launcher must have put every file in place, intact.
  (cd "$game" && sha256sum -c --quiet "$tmp/sums") || { echo "launcher left wrong files" >&2; exit 1; }
  rm -rf "$game" "$data"
  awk -v s="$start" -v e="$end" 'BEGIN { printf "%.3f", e - s }'
}

# Prints "TOTAL FETCH" in seconds: the whole run and its curl part alone.
run_curl() {
  local out="$tmp/curl-out"
  rm -rf "$out"
  mkdir -p "$out"
  sync
  local start mid end
  start=$(bench_now)
  (
    cd "$out"
    curl -sS --fail -o manifest.json "${url}api/v1/client/manifest"
    curl -sS --fail --create-dirs -K "$tmp/curl.cfg"
  ) || { echo "curl failed" >&2; exit 1; }
  mid=$(bench_now)
  (cd "$out" && sha256sum -c --quiet "$tmp/sums") || { echo "sha256sum -c failed" >&2; exit 1; }
  end=$(bench_now)
  rm -rf "$out"
  awk -v s="$start" -v m="$mid" -v e="$end" 'BEGIN { printf "%.3f %.3f", e - s, m - s }'
}

mbps() { awk -v b="$total_bytes" -v t="$1" 'BEGIN { printf "%.1f", b / t / 1e6 }'; }

# SHA-256 of 1 MiB blocks in memory on one core, in MB/s ("k" in openssl's
# table is 1000 bytes per second).
sha_mbps() {
  openssl speed -evp sha256 -bytes 1048576 -seconds 2 2>/dev/null |
    awk '$1 == "sha256" { v = $NF; sub(/k$/, "", v); printf "%.1f", v / 1000 }'
}

echo "load before: $(uptime)"
l_all="" c_all="" f_all="" s_all="" o_all=""
for ((i = 1; i <= reps; i++)); do
  l=$(run_launcher "$cli" --threads "$threads")
  other=""
  if [[ -n "$other_cli" ]]; then
    o=$(run_launcher "$other_cli")
    o_all+=" $o"
    other=", $other_cli verify ${o} s ($(mbps "$o") MB/s)"
  fi
  times=$(run_curl)
  c=${times% *} f=${times#* }
  s=$(sha_mbps)
  echo "run $i: velmora-cli verify ${l} s ($(mbps "$l") MB/s)${other}, curl + sha256sum -c ${c} s" \
    "($(mbps "$c") MB/s; curl alone ${f} s, $(mbps "$f") MB/s), SHA-256 in memory $s MB/s"
  l_all+=" $l" c_all+=" $c" f_all+=" $f" s_all+=" $s"
done
echo "load after: $(uptime)"

l_med=$(echo "$l_all" | bench_median)
c_med=$(echo "$c_all" | bench_median)
f_med=$(echo "$f_all" | bench_median)
echo
echo "repair of $files files, $total_bytes bytes, over loopback; median of $reps runs (MB/s = 10^6 B/s):"
s_med=$(echo "$s_all" | bench_median)
echo "  velmora-cli verify --threads $threads   $l_med s  $(mbps "$l_med") MB/s   (runs:$l_all s)"
if [[ -n "$other_cli" ]]; then
  o_med=$(echo "$o_all" | bench_median)
  echo "  $other_cli verify   $o_med s  $(mbps "$o_med") MB/s   (runs:$o_all s)"
fi
echo "  curl + sha256sum -c        $c_med s  $(mbps "$c_med") MB/s   (runs:$c_all s)"
echo "    of which curl alone      $f_med s  $(mbps "$f_med") MB/s   (runs:$f_all s)"
echo "  SHA-256 in memory, one core          $s_med MB/s   (runs:$s_all)"
awk -v l="$l_med" -v c="$c_med" -v f="$f_med" 'BEGIN {
  r = c / l
  printf "  ratio launcher / (curl + sha256sum) throughput = %.3f (target >= 0.8: %s)\n", r, (r >= 0.8 ? "met" : "MISSED")
  printf "  ratio launcher / curl alone (no digest check)   = %.3f (for information)\n", f / l
}'
awk -v b="$total_bytes" -v l="$l_med" -v f="$f_med" -v s="$s_med" 'BEGIN {
  launcher = b / l / 1e6; curl = b / f / 1e6; ceiling = (curl < s ? curl : s)
  r = launcher / ceiling
  printf "  ratio launcher / min(curl alone, SHA-256) = %.3f (ceiling %.1f MB/s; target >= 0.9: %s)\n", r, ceiling, (r >= 0.9 ? "met" : "MISSED")
}'
