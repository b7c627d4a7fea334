#!/usr/bin/env bash
# Play of a large game folder that needs one small file repaired, against
# the same Play with nothing to repair, from process start to outcome. The
# repair leaves the digest cache changed, so besides one small download the
# difference is the cost of writing hashcache.json with an entry per file.
#
#   bench/play_repair_vs_unchanged.sh [BUILD_DIR]
#
# BUILD_DIR defaults to build/ in the repository; only `cmake --build` of the
# targets velmora-cli and velmora-devserver is run in it. Environment: FILES
# (default 100000), REPS (default 11). The server listens on 127.0.0.1
# only. Everything lives in one temporary folder that is removed on exit,
# with the server stopped. A benchmark, not a test: CI does not run it.
#
# Set-up: an overlay of FILES small files (bench_make_overlay), its manifest
# served as a static file, a copy of the overlay as the game folder.
#
# Timed once: the cold first Play, which hashes every file and writes the
# cache, with its peak resident set. A second Play (not timed) must find the
# folder in sync.
#
# Timed REPS times, the two alternating which goes first:
#   unchanged  velmora-cli play --api URL --folder GAME --data DATA
#   repair     the same, after one small file was overwritten with other
#              bytes of another length (not timed): Play downloads it,
#              records it in the cache and writes the cache
# each with its output discarded, wall and CPU time (user + system) from
# bash's `time`. Printed: the cold Play, medians with the range, the ratio
# of the wall medians (target: at most 1.5) and the median of the per-run
# ratios.
set -euo pipefail

repo="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$repo/build}"
files="${FILES:-100000}"
reps="${REPS:-11}"
# shellcheck source=bench/common.sh
source "$repo/bench/common.sh"

bench_prepare repair-bench

root="$tmp/server" game="$tmp/game" data="$tmp/data"
bench_serve_overlay_copy "$server" "$files"
url="$bench_server_url"
victim=$(cd "$game" && find Data -type f -print -quit)

play() { "$cli" play --api "$url" --folder "$game" --data "$data"; }
damage() { printf 'damaged\n' >"$game/$victim"; }

start=$(bench_now)
if ! cold_kib=$(bench_peak_rss_kib "$cli" play --api "$url" --folder "$game" --data "$data" 2>"$tmp/play.err"); then
  echo "the cold Play failed:" >&2
  tail -n 5 "$tmp/play.err" >&2
  exit 1
fi
cold_wall=$(awk -v a="$start" -v b="$(bench_now)" 'BEGIN { printf "%.3f", b - a }')
grep -q "checked: $files, downloaded: 0" "$tmp/play.err" ||
  { echo "the cold Play did not find the folder in sync: $(tail -n 1 "$tmp/play.err")" >&2; exit 1; }
play >"$tmp/play.out" 2>"$tmp/play.err"
grep -q "checked: $files, downloaded: 0" "$tmp/play.out" ||
  { echo "the warm Play did not find the folder in sync: $(tail -n 1 "$tmp/play.out")" >&2; exit 1; }
echo "hashcache.json: $(wc -c <"$data/hashcache.json") bytes"
damage
play >"$tmp/play.out" 2>"$tmp/play.err"
grep -q "checked: $files, downloaded: 1" "$tmp/play.out" ||
  { echo "the repairing Play did not repair one file: $(tail -n 1 "$tmp/play.out")" >&2; exit 1; }

u_wall="" u_cpu="" r_wall="" r_cpu="" ratios=""
for ((i = 1; i <= reps; i++)); do
  if ((i % 2)); then
    u=$(bench_timed play)
    damage
    r=$(bench_timed play)
  else
    damage
    r=$(bench_timed play)
    u=$(bench_timed play)
  fi
  cmp -s "$game/$victim" "$root/overlay/$victim" || { echo "run $i did not repair $victim" >&2; exit 1; }
  u_wall+=" ${u% *}" u_cpu+=" ${u#* }" r_wall+=" ${r% *}" r_cpu+=" ${r#* }"
  ratios+=" $(awk -v r="${r% *}" -v u="${u% *}" 'BEGIN { printf "%.2f", r / u }')"
done

echo
echo "Cold first Play of $files files (every file hashed, the cache written):"
echo "  wall ${cold_wall} s, peak resident set $((cold_kib / 1024)) MiB (${cold_kib} KiB)"
echo
echo "Play of $files files from process start to outcome, $reps runs (seconds, median [range]):"
echo "  nothing to repair       wall $(bench_summary "$u_wall")   cpu $(bench_summary "$u_cpu")"
echo "  one small file repaired wall $(bench_summary "$r_wall")   cpu $(bench_summary "$r_cpu")"
awk -v r="$(echo "$r_wall" | bench_median)" -v u="$(echo "$u_wall" | bench_median)" \
    -v rc="$(echo "$r_cpu" | bench_median)" -v uc="$(echo "$u_cpu" | bench_median)" 'BEGIN {
  q = r / u
  printf "  ratio of the wall medians = %.2f (target <= 1.5: %s); of the CPU medians = %.2f\n", q,
         (q <= 1.5 ? "met" : "MISSED"), rc / uc
}'
echo "  per-run wall ratios: median $(bench_summary "$ratios")"
