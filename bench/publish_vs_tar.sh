#!/usr/bin/env bash
# Publishing: `velmora-publish` of a client of about 2 GiB (a few hundred
# files, the shape of fullinstall_vs_aria2.sh) into an empty folder with
# --jobs = the core count, against `tar -I 'zstd -T0 -3'` of the same folder
# plus `sha256sum` of every file, measured side by side in one run (target:
# at most 1.5 ×). Then a re-publish into the same folder after one large
# file changed, which must take a small fraction of the full publish: it
# reads every file's size and time and hashes only what changed.
#
#   bench/publish_vs_tar.sh [BUILD_DIR]
#
# BUILD_DIR defaults to build/ in the repository; only `cmake --build` of the
# target velmora-publish is run in it. Environment: TOTAL_MIB (default
# 2048), REPS (default 3). Needs about 3 × TOTAL_MIB free on the temporary
# folder's disk (checked first); the folder is removed on exit.
# A benchmark, not a test: CI does not run it.
set -euo pipefail

repo="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$repo/build}"
total_mib="${TOTAL_MIB:-2048}"
reps="${REPS:-3}"
# shellcheck source=bench/common.sh
source "$repo/bench/common.sh"

command -v zstd >/dev/null || { echo "needs zstd (scripts/install-deps.sh)" >&2; exit 1; }
cmake --build "$build" --target velmora-publish >/dev/null
publish="$build/velmora-publish"
cores=$(nproc)

tmp="$(mktemp -d "${TMPDIR:-/tmp}/velmora-publish-bench.XXXXXX")"
trap bench_cleanup EXIT
trap 'exit 130' INT TERM

free_kib=$(df -Pk "$tmp" | awk 'NR == 2 { print $4 }')
if ((free_kib < total_mib * 3 * 1024)); then
  echo "need about $((total_mib * 3)) MiB free in $tmp" >&2
  exit 1
fi

echo "creating a client of about $total_mib MiB in $tmp/client ..."
bench_make_client "$tmp/client" "$total_mib" 1
total_bytes=$(du -sb "$tmp/client" | cut -f1)
file_count=$(find "$tmp/client" -type f | wc -l)
echo "$file_count files, $total_bytes bytes; $cores cores; load: $(cut -d' ' -f1-3 /proc/loadavg)"

# Prints the seconds of tar + zstd -T0 -3 and sha256sum of every file.
run_reference() {
  rm -f "$tmp/client.tar.zst"
  sync
  local start end
  start=$(bench_now)
  tar -C "$tmp/client" -I 'zstd -T0 -3' -cf "$tmp/client.tar.zst" .
  (cd "$tmp/client" && find . -type f -print0 | xargs -0 sha256sum >/dev/null)
  end=$(bench_now)
  rm -f "$tmp/client.tar.zst"
  awk -v s="$start" -v e="$end" 'BEGIN { printf "%.3f", e - s }'
}

# Prints the seconds of one publish into OUT (an empty one unless KEEP=1).
run_publish() {
  local out="$1"
  [[ "${KEEP:-}" == 1 ]] || rm -rf "$out"
  sync
  local start end
  start=$(bench_now)
  "$publish" --client "$tmp/client" --out "$out" --base-url http://cdn.invalid/ --jobs "$cores" \
    >"$tmp/publish.out" 2>"$tmp/publish.err" || { cat "$tmp/publish.err" >&2; exit 1; }
  end=$(bench_now)
  awk -v s="$start" -v e="$end" 'BEGIN { printf "%.3f", e - s }'
}

mbps() { awk -v b="$total_bytes" -v t="$1" 'BEGIN { printf "%.1f", b / t / 1e6 }'; }
# Warm the page cache for both sides alike.
cat "$tmp"/client/*/* "$tmp"/client/*.* >/dev/null 2>&1 || true
r_all="" p_all=""
for ((i = 1; i <= reps; i++)); do
  r=$(run_reference)
  p=$(run_publish "$tmp/out")
  echo "run $i: velmora-publish ${p} s ($(mbps "$p") MB/s), tar -I 'zstd -T0 -3' + sha256sum ${r} s" \
    "($(mbps "$r") MB/s); load $(cut -d' ' -f1 /proc/loadavg)"
  r_all+=" $r" p_all+=" $p"
done
echo "published: $(tail -n1 "$tmp/publish.out")"
echo "tree: $(du -sb "$tmp/out" | cut -f1) bytes (tar.zst of the client for comparison: not kept)"

# One large file changes: the re-publish hashes and compresses only it.
u_all=""
for ((i = 1; i <= reps; i++)); do
  printf 'changed %d' "$i" | dd of="$tmp/client/big/000.pak" bs=1 seek=100 conv=notrunc status=none
  u=$(KEEP=1 run_publish "$tmp/out")
  echo "re-publish $i with one file changed: ${u} s ($(tail -n1 "$tmp/publish.out"))"
  u_all+=" $u"
done

r_med=$(echo "$r_all" | bench_median)
p_med=$(echo "$p_all" | bench_median)
u_med=$(echo "$u_all" | bench_median)
echo
echo "velmora-publish --jobs $cores:      $(bench_summary "$p_all") s"
echo "tar -I 'zstd -T0 -3' + sha256sum: $(bench_summary "$r_all") s"
echo "ratio: $(awk -v a="$p_med" -v b="$r_med" 'BEGIN { printf "%.2f", a / b }') × (target at most 1.5 ×)"
echo "re-publish, one file changed:     $(bench_summary "$u_all") s," \
  "$(awk -v a="$u_med" -v b="$p_med" 'BEGIN { printf "%.1f", 100 * a / b }') % of a full publish"
echo "load at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
