#!/usr/bin/env bash
# Full installation: `velmora-cli install` with 4 threads putting a client of
# about 2 GiB (a few hundred files in packs, compressed files and raw files)
# from velmora-devserver over loopback into an empty folder, against the same
# downloads fetched by aria2c with 4 connections, then `zstd -d` on the
# compressed ones and `sha256sum` over everything, measured side by side in
# one run. Then the peak memory of the launcher with 16 threads, on this
# client and on one of the same shape at 1/8 of the sizes: it must stay
# bounded and not grow with the files.
#
#   bench/fullinstall_vs_aria2.sh [BUILD_DIR]
#
# BUILD_DIR defaults to build/ in the repository; only `cmake --build` of the
# targets velmora-cli and velmora-devserver is run in it. Environment:
# TOTAL_MIB (default 2048), REPS (default 1). Installs the Debian packages
# aria2 and time when they are missing. Needs about 4 × TOTAL_MIB free on the
# temporary folder's disk (checked first). The server listens on 127.0.0.1
# only; the temporary folder is removed and the server stopped on exit.
# A benchmark, not a test: CI does not run it.
set -euo pipefail

repo="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$repo/build}"
total_mib="${TOTAL_MIB:-2048}"
reps="${REPS:-1}"
# shellcheck source=bench/common.sh
source "$repo/bench/common.sh"

missing=()
command -v aria2c >/dev/null || missing+=(aria2)
[[ -x /usr/bin/time ]] || missing+=(time)
command -v zstd >/dev/null || missing+=(zstd)
if [[ ${#missing[@]} -gt 0 ]]; then bench_install "${missing[@]}"; fi

bench_prepare install-bench

free_kib=$(df -Pk "$tmp" | awk 'NR == 2 { print $4 }')
if ((free_kib < total_mib * 4 * 1024)); then
  echo "need about $((total_mib * 4)) MiB free in $tmp" >&2
  exit 1
fi

# An empty overlay: the install ends with an overlay check that has nothing to do.
root="$tmp/server"
mkdir -p "$root/overlay"
echo '{"project":"bench","servers":[]}' >"$root/status.json"

start_client_server() {
  bench_stop_server
  echo "building the full client on the dev server ($(du -sh "$1" | cut -f1)) ..."
  BENCH_READY_SECONDS=1800 bench_start_server "$server" "$root" "$tmp/server.log" --client "$1"
  url="$bench_server_url"
}

# Prints "SECONDS PEAK_KIB" of one installation into an empty folder.
run_launcher() {
  local threads="$1" game="$tmp/game" data="$tmp/data"
  rm -rf "$game" "$data"
  mkdir -p "$data"
  sync
  local start end
  start=$(bench_now)
  if ! /usr/bin/time -f '%M' -o "$tmp/rss" "$cli" install --api "$url" --folder "$game" --data "$data" \
      --threads "$threads" >"$tmp/cli.out" 2>"$tmp/cli.err"; then
    echo "velmora-cli failed:" >&2
    tail -n 5 "$tmp/cli.err" "$tmp/cli.out" >&2
    exit 1
  fi
  end=$(bench_now)
  grep -qx Installed "$tmp/cli.out" || { echo "velmora-cli did not install" >&2; exit 1; }
  # Not timed: every client file in place and intact.
  (cd "$game" && sha256sum -c --quiet "$tmp/sums") || { echo "launcher left wrong files" >&2; exit 1; }
  rm -rf "$game" "$data"
  awk -v s="$start" -v e="$end" -v m="$(cat "$tmp/rss")" 'BEGIN { printf "%.3f %d\n", e - s, m }'
}

# aria2c's input list and the digests of what it fetches, from the manifest.
prepare_pipeline() {
  curl -sS --fail -o "$tmp/client.json" "${url}fullclient/manifest.json"
  python3 - "$tmp/client.json" "$tmp/aria2.list" "$tmp/pipe.sums" <<'PY'
import json, sys
m = json.load(open(sys.argv[1]))
urls, sums = [], []
def add(base, path, out, sha):
    urls.append(f"{base}{path}\n  out={out}\n")
    sums.append(f"{sha}  {out}\n")
for i, p in enumerate(m["downloadPacks"]):
    if p.get("zstd"):
        z = p["zstd"]
        add(z.get("baseUrl") or p.get("baseUrl") or m["baseUrl"], z["path"], f"p{i}.zst", p["sha256"])
    else:
        add(p.get("baseUrl") or m["baseUrl"], p["path"], f"p{i}.bin", p["sha256"])
covered = {c["file"] for c in m["compressedFiles"]} | {f for p in m["downloadPacks"] for f in p["files"]}
for c in m["compressedFiles"]:
    f = m["files"][c["file"]]
    add(c.get("baseUrl") or m["baseUrl"], c["path"], f"c{c['file']}.zst", f["sha256"])
for i, f in enumerate(m["files"]):
    if i not in covered:
        add(m["baseUrl"], f["path"], f"r{i}", f["sha256"])
open(sys.argv[2], "w").writelines(urls)
# The digests after decompression: "x.zst" becomes "x".
open(sys.argv[3], "w").writelines(s.replace(".zst\n", "\n") for s in sums)
PY
}

# Prints the seconds of aria2c + zstd -d + sha256sum -c.
run_pipeline() {
  local out="$tmp/aria"
  rm -rf "$out"
  mkdir -p "$out"
  sync
  local start end
  start=$(bench_now)
  aria2c --input-file="$tmp/aria2.list" --dir="$out" --max-concurrent-downloads=4 --split=1 \
    --max-connection-per-server=1 --file-allocation=none --console-log-level=warn --summary-interval=0 \
    --download-result=hide --auto-file-renaming=false >/dev/null || { echo "aria2c failed" >&2; exit 1; }
  (cd "$out" && zstd -d -q --rm ./*.zst) || { echo "zstd -d failed" >&2; exit 1; }
  (cd "$out" && sha256sum -c --quiet "$tmp/pipe.sums") || { echo "sha256sum -c failed" >&2; exit 1; }
  end=$(bench_now)
  rm -rf "$out"
  awk -v s="$start" -v e="$end" 'BEGIN { printf "%.3f", e - s }'
}

echo "creating a client of about $total_mib MiB in $tmp/client ..."
bench_make_client "$tmp/client" "$total_mib" 1
(cd "$tmp/client" && find . -type f -printf '%P\n' | sort | xargs -d '\n' sha256sum) >"$tmp/sums"
total_bytes=$(du -sb "$tmp/client" | cut -f1)
file_count=$(wc -l <"$tmp/sums")
start_client_server "$tmp/client"
prepare_pipeline
echo "dev server at $url: $file_count files, $total_bytes bytes;" \
  "$(python3 -c 'import json,sys; m=json.load(open(sys.argv[1])); print(len(m["downloadPacks"]), "packs,", len(m["compressedFiles"]), "compressed files")' "$tmp/client.json")"

mbps() { awk -v b="$total_bytes" -v t="$1" 'BEGIN { printf "%.1f", b / t / 1e6 }'; }
l_all="" p_all=""
for ((i = 1; i <= reps; i++)); do
  read -r l rss4 < <(run_launcher 4)
  p=$(run_pipeline)
  echo "run $i: velmora-cli install ${l} s ($(mbps "$l") MB/s, peak ${rss4} KiB)," \
    "aria2c + zstd -d + sha256sum ${p} s ($(mbps "$p") MB/s)"
  l_all+=" $l" p_all+=" $p"
done
l_med=$(echo "$l_all" | bench_median)
p_med=$(echo "$p_all" | bench_median)

read -r _ rss16 < <(run_launcher 16)
bench_stop_server
rm -rf "$tmp/client"
echo "creating the same client at 1/8 of the sizes ..."
bench_make_client "$tmp/client" "$total_mib" 8
(cd "$tmp/client" && find . -type f -printf '%P\n' | sort | xargs -d '\n' sha256sum) >"$tmp/sums"
small_bytes=$(du -sb "$tmp/client" | cut -f1)
start_client_server "$tmp/client"
read -r _ rss16_small < <(run_launcher 16)

echo
echo "full install of $file_count files, $total_bytes bytes, over loopback; median of $reps runs (MB/s = 10^6 B/s):"
echo "  velmora-cli install --threads 4       $l_med s  $(mbps "$l_med") MB/s   (runs:$l_all s)"
echo "  aria2c -j4 + zstd -d + sha256sum -c   $p_med s  $(mbps "$p_med") MB/s   (runs:$p_all s)"
awk -v l="$l_med" -v p="$p_med" 'BEGIN {
  printf "  launcher wall time / pipeline wall time = %.3f (target <= 1.0: %s)\n", l / p, (l <= p ? "met" : "MISSED") }'
echo "peak resident set of velmora-cli install --threads 16:"
echo "  $total_bytes bytes: ${rss16} KiB;  $small_bytes bytes: ${rss16_small} KiB (with 4 threads: ${rss4} KiB)"
