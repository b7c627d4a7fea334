#!/usr/bin/env bash
# Patches against the whole file: a 64 MiB overlay file with 1 % of its bytes
# changed in four places, published as v1 and installed, then published as
# v2 (with its patch) and brought up to date by `velmora-cli play` from
# nginx serving the published tree. Side by side in one run:
#
#   - the bytes Play downloaded, from nginx's access log (target: at most
#     3 % of the file), and its time (target: at most that of the whole
#     file's repair below);
#   - `zstd --patch-from` run by hand on the same pair (the size floor);
#   - the same Play with the patches taken out of the manifest (the repair
#     by the whole file), and `curl` of the whole file;
#   - a file rewritten entirely: the publisher emits no patch and Play
#     downloads the whole file.
#
#   bench/patch_vs_full.sh [BUILD_DIR]
#
# BUILD_DIR defaults to build/ in the repository; only `cmake --build` of the
# targets velmora-cli, velmora-devserver and velmora-publish is run in it.
# Environment: SIZE_MIB (default 64), REPS (default 3). nginx listens on
# 127.0.0.1 on a free port and is stopped on exit.
# A benchmark, not a test: CI does not run it.
set -euo pipefail

repo="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$repo/build}"
size_mib="${SIZE_MIB:-64}"
reps="${REPS:-3}"
# shellcheck source=bench/common.sh
source "$repo/bench/common.sh"

for tool in zstd curl /usr/sbin/nginx; do
  command -v "$tool" >/dev/null || { echo "needs $tool (scripts/install-deps.sh)" >&2; exit 1; }
done
# The manifest is read and edited with Python's json module.
command -v python3 >/dev/null || bench_install python3
bench_prepare patch velmora-publish
publish="$build/velmora-publish"

nginx_pid=""
stop_nginx() {
  if [[ -n "$nginx_pid" ]] && kill -0 "$nginx_pid" 2>/dev/null; then
    kill -TERM "$nginx_pid" 2>/dev/null || true
    wait "$nginx_pid" 2>/dev/null || true
  fi
  bench_cleanup
}
trap stop_nginx EXIT

# nginx with the tests' configuration, serving $tmp/out (its worker reads
# as another user).
chmod 755 "$tmp"
mkdir -p "$tmp/nginx" "$tmp/out"
port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
sed -e "s|@WORK@|$tmp/nginx|g" -e "s|@ROOT@|$tmp/out|g" -e "s|@HOST@|127.0.0.1|g" -e "s|@PORT@|$port|g" \
  "$repo/tests/support/nginx.conf" >"$tmp/nginx/nginx.conf"
/usr/sbin/nginx -p "$tmp/nginx" -e "$tmp/nginx/error.log" -c "$tmp/nginx/nginx.conf" &
nginx_pid=$!
base="http://127.0.0.1:$port/"
for _ in $(seq 50); do curl -s -o /dev/null "$base" && break; sleep 0.1; done

file="data/world.pak"
bytes=$((size_mib * 1048576))
mkdir -p "$tmp/overlay/data" "$tmp/game" "$tmp/data"
printf 'MZ' >"$tmp/game/Drovnika.exe"
echo "creating a $size_mib MiB overlay file ..."
bench_make_file "$bytes" 7 "$tmp/v1"
# v2: 1 % of the bytes rewritten, in four runs at different places.
cp "$tmp/v1" "$tmp/v2"
run=$((bytes / 400))
for at in 3 31 59 87; do
  head -c "$run" /dev/urandom | dd of="$tmp/v2" bs=1M seek=$((bytes / 100 * at)) oflag=seek_bytes conv=notrunc status=none
done
head -c "$bytes" /dev/urandom >"$tmp/v3"  # rewritten entirely

# Publishes VERSION_FILE as the overlay file; prints its seconds.
publish_version() {
  cp "$1" "$tmp/overlay/$file"
  local start end
  start=$(bench_now)
  "$publish" --overlay "$tmp/overlay" --out "$tmp/out" --base-url "$base" --version "$(basename "$1")" \
    >"$tmp/publish.out" 2>"$tmp/publish.err" || { cat "$tmp/publish.err" >&2; exit 1; }
  end=$(bench_now)
  awk -v s="$start" -v e="$end" 'BEGIN { printf "%.3f", e - s }'
}

# The entry's patches in the published manifest: "SIZE FROM" per line.
patches_listed() {
  python3 -c 'import json, sys
for f in json.load(open(sys.argv[1]))["files"]:
    for p in f.get("patches", []):
        print(p["size"], p["from"])' "$tmp/out/api/v1/client/manifest"
}

# Puts FROM_FILE into the game folder as the installed version (without a
# backup; the check hashes it, as the cache does not know the copy), clears
# the access log, times one Play and prints "SECONDS BYTES" (the bytes of
# content nginx sent), checking the result against EXPECTED_FILE.
play_from() {
  local from="$1" expected="$2" start end sent
  cp "$from" "$tmp/game/$file"
  rm -f "$tmp/game/$file.launcher_backup"
  : >"$tmp/nginx/access.log"
  sync
  start=$(bench_now)
  "$cli" play --api "$base" --folder "$tmp/game" --data "$tmp/data" >"$tmp/play.out" 2>"$tmp/play.err" ||
    { cat "$tmp/play.out" "$tmp/play.err" >&2; exit 1; }
  end=$(bench_now)
  cmp -s "$tmp/game/$file" "$expected" || { echo "Play did not give the expected file" >&2; exit 1; }
  grep -q 'patch for' "$tmp/play.err" && { echo "a patch failed:" >&2; cat "$tmp/play.err" >&2; exit 1; }
  sent=$(awk '$2 ~ /^\/data\// { s += $5 } END { print s + 0 }' "$tmp/nginx/access.log")
  awk -v s="$start" -v e="$end" -v b="$sent" 'BEGIN { printf "%.3f %d\n", e - s, b }'
}

# The published manifest with every "patches" key taken out, for the
# repair by the whole file; run_without_patches CMD... runs CMD with it.
manifest="$tmp/out/api/v1/client/manifest"
run_without_patches() {
  cp "$manifest" "$tmp/manifest.saved"
  python3 -c 'import json, sys
m = json.load(open(sys.argv[1]))
for f in m["files"]:
    f.pop("patches", None)
json.dump(m, open(sys.argv[1], "w"))' "$manifest"
  "$@"
  cp "$tmp/manifest.saved" "$manifest"
}

pct() { awk -v a="$1" -v b="$bytes" 'BEGIN { printf "%.2f", 100 * a / b }'; }

echo "nginx at $base; $(nproc) cores; load: $(cut -d' ' -f1-3 /proc/loadavg)"
t_v1=$(publish_version "$tmp/v1")
"$cli" play --api "$base" --folder "$tmp/game" --data "$tmp/data" >"$tmp/play.out" 2>"$tmp/play.err" ||
  { cat "$tmp/play.out" "$tmp/play.err" >&2; exit 1; }
echo "v1 published in $t_v1 s and installed"
t_v2=$(publish_version "$tmp/v2")
listed=$(patches_listed)
[[ -n "$listed" ]] || { echo "the publisher made no patch for v2" >&2; exit 1; }
patch_size=$(head -n1 <<<"$listed" | cut -d' ' -f1)
echo "v2 published in $t_v2 s with a patch of $patch_size bytes"

# The floor: zstd --patch-from by hand, at the publisher's level and window.
start=$(bench_now)
zstd -q -f -19 --long=27 --patch-from="$tmp/v1" "$tmp/v2" -o "$tmp/by-hand.zst" 2>/dev/null
end=$(bench_now)
t_hand=$(awk -v s="$start" -v e="$end" 'BEGIN { printf "%.3f", e - s }')
hand_size=$(stat -c %s "$tmp/by-hand.zst")

p_t="" f_t="" c_t="" p_b=0 f_b=0
for ((i = 1; i <= reps; i++)); do
  read -r t b < <(play_from "$tmp/v1" "$tmp/v2")
  p_t+=" $t" p_b=$b
  read -r t b < <(run_without_patches play_from "$tmp/v1" "$tmp/v2")
  f_t+=" $t" f_b=$b
  start=$(bench_now)
  curl -sS --fail -o /dev/null "$base$(python3 -c 'import json, sys
print([f for f in json.load(open(sys.argv[1]))["files"]][0]["url"].split("/", 3)[3])' "$manifest")"
  end=$(bench_now)
  c_t+=" $(awk -v s="$start" -v e="$end" 'BEGIN { printf "%.3f", e - s }')"
  echo "run $i: play with the patch $(echo "$p_t" | awk '{ print $NF }') s, by the whole file" \
    "$(echo "$f_t" | awk '{ print $NF }') s, curl $(echo "$c_t" | awk '{ print $NF }') s"
done

# Rewritten entirely: no patch, the whole file travels.
t_v3=$(publish_version "$tmp/v3")
[[ -z "$(patches_listed)" ]] || { echo "the publisher made a patch for a rewritten file" >&2; exit 1; }
r_t=""
for ((i = 1; i <= reps; i++)); do
  read -r t r_b < <(play_from "$tmp/v2" "$tmp/v3")
  r_t+=" $t"
done
echo "v3 (rewritten) published in $t_v3 s without a patch"

echo
printf '%-44s %14s %9s %s\n' "$size_mib MiB file, 1 % changed" "bytes" "% file" "seconds (median [min .. max])"
printf '%-44s %14d %9s %s\n' "Play with the patch (nginx log)" "$p_b" "$(pct "$p_b")" "$(bench_summary "$p_t")"
printf '%-44s %14d %9s %s\n' "zstd -19 --long=27 --patch-from by hand" "$hand_size" "$(pct "$hand_size")" \
  "$t_hand (making it)"
printf '%-44s %14d %9s %s\n' "Play by the whole file (patches taken out)" "$f_b" "$(pct "$f_b")" "$(bench_summary "$f_t")"
printf '%-44s %14d %9s %s\n' "curl of the whole file" "$bytes" "100.00" "$(bench_summary "$c_t")"
printf '%-44s %14d %9s %s\n' "Play of a rewritten file (no patch made)" "$r_b" "$(pct "$r_b")" "$(bench_summary "$r_t")"
echo
echo "publish: v1 $t_v1 s, v2 with its patch $t_v2 s, v3 $t_v3 s"
echo "targets: patch bytes at most 3 % of the file ($(pct "$p_b") %), Play with the patch at most the whole" \
  "file's repair ($(echo "$p_t" | bench_median) s against $(echo "$f_t" | bench_median) s)"
echo "load at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
