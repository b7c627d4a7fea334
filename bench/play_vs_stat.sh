#!/usr/bin/env bash
# Play of an unchanged folder as the player waits for it, from process start
# to outcome, against one stat per file: `velmora-cli play` on a folder of
# FILES small files whose digests are all in the cache, with the manifest
# served over loopback by velmora-devserver, side by side with
# `find DIR -type f -printf "%s %T@\n"` on the same folder.
#
#   bench/play_vs_stat.sh [BUILD_DIR]
#
# BUILD_DIR defaults to build/ in the repository; only `cmake --build` of the
# targets velmora-cli, velmora-devserver and play_phases_bench is run in it.
# Environment: FILES (default 20000), REPS (default 21). The server listens on
# 127.0.0.1 only. Everything lives in one temporary folder that is removed on
# exit, with the server stopped. A benchmark, not a test: CI does not run it.
#
# Set-up (not timed): the overlay in mixed-case subfolders (5 top folders,
# 100 files per subfolder, 64 to 4 KiB each), its manifest fetched once from
# the dev server and then served as a static manifest.json (a real server
# serves a prepared file; the dev server would otherwise list and stat the
# overlay on every request), a copy of the overlay as the game folder, and
# two Plays: the first hashes every file and fills hashcache.json, the second
# must find everything in the cache.
#
# Timed, REPS times, the two commands alternating which goes first:
#   play   velmora-cli play --api URL --folder GAME --data DATA
#   find   find GAME -type f -printf "%s %T@\n"
# each with its output discarded, wall time and CPU time (user + system) from
# bash's `time`. Printed: medians with the range, the ratio of the medians
# (target: at most 2), and the median of the per-run ratios. Then the split
# of one Play: process start and exit (`velmora-cli --help`), and the steps
# of the task body from play_phases_bench, medians over REPS runs.
set -euo pipefail

repo="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$repo/build}"
files="${FILES:-20000}"
reps="${REPS:-21}"
# shellcheck source=bench/common.sh
source "$repo/bench/common.sh"

bench_prepare play-bench play_phases_bench
phases="$build/bench/play_phases_bench"

root="$tmp/server" game="$tmp/game" data="$tmp/data"
bench_serve_overlay_copy "$server" "$files"
url="$bench_server_url"

play() { "$cli" play --api "$url" --folder "$game" --data "$data"; }
for warm in 1 2; do
  if ! play >"$tmp/play.out" 2>"$tmp/play.err"; then
    echo "warm-up Play $warm failed:" >&2
    tail -n 5 "$tmp/play.err" "$tmp/play.out" >&2
    exit 1
  fi
done
grep -q "checked: $files, downloaded: 0" "$tmp/play.out" ||
  { echo "the warm Play did not find the folder in sync: $(tail -n 1 "$tmp/play.out")" >&2; exit 1; }
echo "hashcache.json: $(wc -c <"$data/hashcache.json") bytes"

p_wall="" p_cpu="" f_wall="" f_cpu="" ratios=""
for ((i = 1; i <= reps; i++)); do
  if ((i % 2)); then
    p=$(bench_timed play)
    f=$(bench_timed find "$game" -type f -printf "%s %T@\n")
  else
    f=$(bench_timed find "$game" -type f -printf "%s %T@\n")
    p=$(bench_timed play)
  fi
  p_wall+=" ${p% *}" p_cpu+=" ${p#* }" f_wall+=" ${f% *}" f_cpu+=" ${f#* }"
  ratios+=" $(awk -v p="${p% *}" -v f="${f% *}" 'BEGIN { printf "%.2f", p / f }')"
done

echo
echo "Play of $files unchanged files from process start to outcome, $reps runs (seconds, median [range]):"
echo "  velmora-cli play   wall $(bench_summary "$p_wall")   cpu $(bench_summary "$p_cpu")"
echo "  find -printf       wall $(bench_summary "$f_wall")   cpu $(bench_summary "$f_cpu")"
awk -v p="$(echo "$p_wall" | bench_median)" -v f="$(echo "$f_wall" | bench_median)" \
    -v pc="$(echo "$p_cpu" | bench_median)" -v fc="$(echo "$f_cpu" | bench_median)" 'BEGIN {
  r = p / f
  printf "  ratio of the wall medians = %.2f (target <= 2: %s); of the CPU medians = %.2f\n", r, (r <= 2 ? "met" : "MISSED"), pc / fc
}'
echo "  per-run wall ratios: median $(bench_summary "$ratios")"

# The split: process start and exit, then the steps of the body.
start_wall="" start_cpu=""
for ((i = 1; i <= reps; i++)); do
  s=$(bench_timed "$cli" --help)
  start_wall+=" $(awk -v s="${s% *}" 'BEGIN { printf "%.3f", s * 1000 }')"
  start_cpu+=" $(awk -v s="${s#* }" 'BEGIN { printf "%.3f", s * 1000 }')"
done
declare -A walls=() cpus=() faults=()
order=""
for ((i = 1; i <= reps; i++)); do
  line=$("$phases" --api "$url" --folder "$game" --data "$data") || { echo "play_phases_bench failed" >&2; exit 1; }
  for triple in $line; do
    name=${triple%%=*} value=${triple#*=}
    IFS=: read -r wall cpu fault <<<"$value"
    [[ -v "walls[$name]" ]] || order+=" $name"
    walls[$name]+=" $wall" cpus[$name]+=" $cpu" faults[$name]+=" $fault"
  done
done
echo
echo "Split of one Play, milliseconds (page faults), median [range] of $reps runs:"
printf '  %-12s wall %-28s cpu %s\n' "start+exit" "$(bench_summary "$start_wall")" "$(bench_summary "$start_cpu")"
for name in $order; do
  printf '  %-12s wall %-28s cpu %-28s (%s faults)\n' "$name" "$(bench_summary "${walls[$name]}")" \
    "$(bench_summary "${cpus[$name]}")" "$(echo "${faults[$name]}" | bench_median)"
done
