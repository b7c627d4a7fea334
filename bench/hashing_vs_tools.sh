#!/usr/bin/env bash
# Hashing throughput of the launcher's file_sha256 against `openssl dgst
# -sha256` and `sha256sum` on the same file in the page cache.
#
#   bench/hashing_vs_tools.sh [BUILD_DIR]
#
# BUILD_DIR defaults to build/ in the repository; only `cmake --build` of the
# target hashing_bench is run in it. Environment: SIZE_MIB (default 1024),
# REPS (default 5). Creates the file in a temporary folder and removes it on
# exit. A benchmark, not a test: CI does not run it.
#
# The three contenders run interleaved (launcher, openssl, sha256sum, then
# again) so that load from other processes hits all of them alike; each
# figure is the median of REPS runs. The tools' figures include their
# process start (a few milliseconds, well under 1 % of a 1 GiB run); the
# launcher's figure is Google Benchmark's time per pass, without start-up.
# MB/s means 10^6 bytes per second.
set -euo pipefail

repo="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$repo/build}"
size_mib="${SIZE_MIB:-1024}"
reps="${REPS:-5}"

cmake --build "$build" --target hashing_bench >/dev/null
bench="$build/bench/hashing_bench"

tmp="$(mktemp -d "${TMPDIR:-/tmp}/velmora-hash-vs-tools.XXXXXX")"
trap 'rm -rf "$tmp"' EXIT INT TERM
file="$tmp/data.bin"
bytes=$((size_mib * 1048576))

echo "creating a ${size_mib} MiB file in $tmp ..."
head -c "$bytes" /dev/urandom >"$file"
cat "$file" >/dev/null  # into the page cache
cat "$file" >/dev/null

now() { date +%s.%N; }
# MB/s of one run of a command over the file (command's output discarded).
tool_rate() {
  local start end
  start=$(now)
  "$@" >/dev/null
  end=$(now)
  awk -v b="$bytes" -v s="$start" -v e="$end" 'BEGIN { printf "%.1f", b / (e - s) / 1e6 }'
}
# MB/s of file_sha256: one Google Benchmark run, bytes_per_second from CSV.
launcher_rate() {
  VELMORA_BENCH_HASH_FILE="$file" "$bench" --benchmark_filter='^BM_file_sha256' \
    --benchmark_format=csv --benchmark_min_time=2 2>/dev/null |
    awk -F, '$1 ~ /BM_file_sha256/ { printf "%.1f", $6 / 1e6 }'
}
median() { tr ' ' '\n' | grep -v '^$' | sort -g | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else printf "%.1f\n", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# Digests must agree before speeds mean anything.
want=$(sha256sum "$file" | cut -d' ' -f1)
got=$(openssl dgst -sha256 -r "$file" | cut -d' ' -f1)
[[ "$want" == "$got" ]] || { echo "openssl and sha256sum disagree" >&2; exit 1; }

l_all="" o_all="" s_all=""
for ((i = 1; i <= reps; i++)); do
  l=$(launcher_rate)
  o=$(tool_rate openssl dgst -sha256 "$file")
  s=$(tool_rate sha256sum "$file")
  echo "run $i: file_sha256 $l MB/s, openssl $o MB/s, sha256sum $s MB/s"
  l_all+=" $l" o_all+=" $o" s_all+=" $s"
done

l_med=$(echo "$l_all" | median)
o_med=$(echo "$o_all" | median)
s_med=$(echo "$s_all" | median)
echo
echo "hashing ${size_mib} MiB from the page cache, median of $reps runs (MB/s = 10^6 B/s):"
echo "  file_sha256       $l_med MB/s   (runs:$l_all)"
echo "  openssl dgst      $o_med MB/s   (runs:$o_all)"
echo "  sha256sum         $s_med MB/s   (runs:$s_all)"
awk -v l="$l_med" -v o="$o_med" -v s="$s_med" 'BEGIN {
  r = l / o
  printf "  ratio file_sha256 / openssl   = %.3f (target >= 0.95: %s)\n", r, (r >= 0.95 ? "met" : "MISSED")
  printf "  ratio file_sha256 / sha256sum = %.3f\n", l / s
}'
