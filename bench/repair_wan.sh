#!/usr/bin/env bash
# Overlay repair over a distant link: `velmora-cli verify` repairing a whole
# overlay from velmora-devserver behind latency-proxy (bench/tools, 25 ms
# each way: a 50 ms round trip), against aria2c fetching the same files
# through the same proxy with 16 downloads at once. Two overlays: many small
# files (400 x 4 KiB), where the round trips are the whole cost, and a few
# large ones (20 x 5 MiB).
#
#   bench/repair_wan.sh [BUILD_DIR]
#
# BUILD_DIR defaults to build/ in the repository; only `cmake --build` of the
# targets velmora-cli, velmora-devserver and latency-proxy is run in it.
# Environment: DELAY_MS (default 25, each way), THREADS (default 16: the
# launcher's --threads and aria2c's -j), REPS (default 3). The launcher also
# runs with --threads 1, the file-after-file repair, for comparison. Servers
# listen on 127.0.0.1 only; everything lives in one temporary folder that is
# removed on exit, with the servers stopped. A benchmark, not a test.
#
# aria2c only downloads (no digest check); the launcher verifies every file
# and keeps its digest cache. Figures are medians of REPS runs, each into an
# empty folder.
set -euo pipefail

repo="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$repo/build}"
delay="${DELAY_MS:-25}"
threads="${THREADS:-16}"
reps="${REPS:-3}"
# shellcheck source=bench/common.sh
source "$repo/bench/common.sh"

command -v aria2c >/dev/null || bench_install aria2

bench_prepare wan-bench latency-proxy
proxy="$build/bench/latency-proxy"
proxy_pid=""
cleanup() {
  if [[ -n "$proxy_pid" ]]; then kill "$proxy_pid" 2>/dev/null || true; wait "$proxy_pid" 2>/dev/null || true; fi
  bench_cleanup
}
trap cleanup EXIT

# Serves $tmp/server through the proxy; sets proxy_url.
start_far_server() {
  bench_start_server "$server" "$tmp/server" "$tmp/server.log"
  local port=${bench_server_url##*:}
  port=${port%/}
  "$proxy" --target "127.0.0.1:$port" --delay-ms "$delay" >"$tmp/proxy.out" &
  proxy_pid=$!
  for _ in $(seq 100); do
    grep -q '^ready ' "$tmp/proxy.out" 2>/dev/null && break
    sleep 0.1
  done
  proxy_url="http://127.0.0.1:$(sed -n 's/^ready //p' "$tmp/proxy.out")/"
  [[ "$proxy_url" != "http://127.0.0.1:/" ]] || { echo "latency-proxy did not start" >&2; exit 1; }
}

stop_far_server() {
  kill "$proxy_pid" 2>/dev/null || true
  wait "$proxy_pid" 2>/dev/null || true
  proxy_pid=""
  bench_stop_server
}

# The manifest as a static file whose links are relative, so that they
# resolve against the address the launcher asked (the proxy); aria2c's
# input list of the same links.
freeze_relative_manifest() {
  local files="$1"
  curl -sS --fail -o "$tmp/manifest.json" "${bench_server_url}api/v1/client/manifest"
  python3 - "$tmp/manifest.json" "$tmp/server/manifest.json" "$tmp/aria2.list" "$bench_server_url" "$proxy_url" \
    "$files" <<'PY'
import json, sys
m = json.load(open(sys.argv[1]))
direct, far, want = sys.argv[4], sys.argv[5], int(sys.argv[6])
assert len(m["files"]) == want, f"the manifest lists {len(m['files'])} files, not {want}"
lines = []
for f in m["files"]:
    assert f["url"].startswith(direct)
    f["url"] = f["url"][len(direct):]
    lines.append(f"{far}{f['url']}\n  out={f['path']}\n")
json.dump(m, open(sys.argv[2], "w"))
open(sys.argv[3], "w").writelines(lines)
PY
}

# Seconds of one launcher run with N threads into an empty folder.
run_launcher() {
  local n="$1" game="$tmp/game" data="$tmp/data"
  rm -rf "$game" "$data"
  mkdir -p "$game" "$data"
  printf 'MZ' >"$game/Drovnika.exe"
  sync
  local start end
  start=$(bench_now)
  if ! "$cli" verify --api "$proxy_url" --folder "$game" --data "$data" --threads "$n" >"$tmp/cli.out" \
    2>"$tmp/cli.err"; then
    echo "velmora-cli failed:" >&2
    tail -n 5 "$tmp/cli.err" "$tmp/cli.out" >&2
    exit 1
  fi
  end=$(bench_now)
  (cd "$game" && sha256sum -c --quiet "$tmp/sums") || { echo "launcher left wrong files" >&2; exit 1; }
  awk -v s="$start" -v e="$end" 'BEGIN { printf "%.3f", e - s }'
}

# Seconds of one aria2c run: the manifest, then the files, THREADS at once.
run_aria2() {
  local out="$tmp/aria"
  rm -rf "$out"
  mkdir -p "$out"
  sync
  local start end
  start=$(bench_now)
  curl -sS --fail -o "$out/manifest.json" "${proxy_url}api/v1/client/manifest"
  aria2c --input-file="$tmp/aria2.list" --dir="$out" -j "$threads" \
    --file-allocation=none --console-log-level=warn --summary-interval=0 --download-result=hide \
    --auto-file-renaming=false >/dev/null || { echo "aria2c failed" >&2; exit 1; }
  end=$(bench_now)
  (cd "$out" && sha256sum -c --quiet "$tmp/sums") || { echo "aria2c left wrong files" >&2; exit 1; }
  awk -v s="$start" -v e="$end" 'BEGIN { printf "%.3f", e - s }'
}

# One overlay: COUNT files of BYTES bytes each.
bench_overlay() {
  local count="$1" bytes="$2" label="$3"
  rm -rf "$tmp/server"
  mkdir -p "$tmp/server/overlay/Data"
  for ((i = 0; i < count; i++)); do
    openssl rand -out "$(printf '%s/server/overlay/Data/File_%04d.bin' "$tmp" "$i")" "$bytes"
  done
  (cd "$tmp/server/overlay" && sha256sum Data/*) >"$tmp/sums"
  start_far_server
  freeze_relative_manifest "$count"
  echo "$label: $count files of $bytes bytes, dev server behind a ${delay} ms each way proxy at $proxy_url"
  local one_all="" many_all="" aria_all=""
  for ((r = 1; r <= reps; r++)); do
    local one many aria
    one=$(run_launcher 1)
    many=$(run_launcher "$threads")
    aria=$(run_aria2)
    echo "  run $r: velmora-cli --threads 1 ${one} s, --threads $threads ${many} s, aria2c -j$threads ${aria} s"
    one_all+=" $one" many_all+=" $many" aria_all+=" $aria"
  done
  stop_far_server
  local one_med many_med aria_med
  one_med=$(echo "$one_all" | bench_median)
  many_med=$(echo "$many_all" | bench_median)
  aria_med=$(echo "$aria_all" | bench_median)
  summary+="$label ($count x $bytes B), median of $reps runs:"$'\n'
  summary+="  velmora-cli verify --threads 1          $one_med s   (runs:$one_all)"$'\n'
  summary+="  velmora-cli verify --threads $threads         $many_med s   (runs:$many_all)"$'\n'
  summary+="  aria2c -j$threads                            $aria_med s   (runs:$aria_all)"$'\n'
  summary+=$(awk -v l="$many_med" -v a="$aria_med" -v o="$one_med" 'BEGIN {
    r = l / a
    printf "  launcher / aria2c = %.2f (target <= 1.2: %s); --threads 1 / aria2c = %.2f", r, (r <= 1.2 ? "met" : "MISSED"), o / a
  }')$'\n'
}

summary=""
echo "load before: $(uptime)"
bench_overlay 400 4096 "small files"
bench_overlay 20 5242880 "large files"
echo "load after: $(uptime)"
echo
printf '%s' "$summary"
