#!/usr/bin/env bash
# Peak memory of a full installation, whatever the server sends: the peak
# resident set (GNU time) of the whole `velmora-cli install` from process
# start to outcome, with 1, 4 and 16 download threads, on
#   - the benchmark client of bench/fullinstall_vs_aria2.sh (packs, blobs,
#     compressed and raw files) at TOTAL_MIB, and
#   - hostile frames: HOSTILE_FILES compressed files, each a blob of a few
#     KB written by hand: one Zstandard frame that declares a 128 MiB
#     window (the most a decoder accepts) and run-length blocks that fill it
#     with HOSTILE_MIB MiB of one byte, so that every decoder that takes one
#     holds its whole window.
# Target: below 512 MiB at 16 threads in both cases.
#
#   bench/install_memory.sh [BUILD_DIR]
#
# BUILD_DIR defaults to build/ in the repository; only `cmake --build` of the
# targets velmora-cli and velmora-devserver is run in it. Environment:
# TOTAL_MIB (default 1024), HOSTILE_FILES (default 16), HOSTILE_MIB (default
# 128), THREADS (default "1 4 16"). Installs the Debian package time when
# missing; needs python3 and openssl, and about 2 × TOTAL_MIB +
# HOSTILE_FILES × HOSTILE_MIB free on the temporary folder's disk (checked
# first). The server listens on 127.0.0.1 only; the temporary folder is
# removed and the server stopped on exit. A benchmark, not a test: CI does
# not run it.
set -euo pipefail

repo="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$repo/build}"
total_mib="${TOTAL_MIB:-1024}"
hostile_files="${HOSTILE_FILES:-16}"
hostile_mib="${HOSTILE_MIB:-128}"
threads_list="${THREADS:-1 4 16}"
# shellcheck source=bench/common.sh
source "$repo/bench/common.sh"

[[ -x /usr/bin/time ]] || bench_install time

bench_prepare memory-bench

need_mib=$((total_mib * 2 + hostile_files * hostile_mib + 256))
free_kib=$(df -Pk "$tmp" | awk 'NR == 2 { print $4 }')
if ((free_kib < need_mib * 1024)); then
  echo "need about $need_mib MiB free in $tmp" >&2
  exit 1
fi

root="$tmp/server"
mkdir -p "$root/overlay" "$root/static"
echo '{"project":"bench","servers":[]}' >"$root/status.json"

# Prints the peak resident set in KiB of one installation into an empty
# folder; LINK, when given, is the client manifest to install from.
peak_kib() {
  local threads="$1" link="${2:-}" game="$tmp/game" data="$tmp/data"
  rm -rf "$game" "$data"
  mkdir -p "$data"
  local args=(install --api "$url" --folder "$game" --data "$data" --threads "$threads")
  [[ -n "$link" ]] && args+=(--manifest "$link")
  /usr/bin/time -f '%M' -o "$tmp/rss" "$cli" "${args[@]}" >"$tmp/cli.out" 2>"$tmp/cli.err" || true
  # The hand-written client has no executable: the run ends in that text.
  if ! grep -qx -e Installed -e 'Failed { error: "Установка завершена, но Drovnika.exe не появился в папке" }' \
       "$tmp/cli.out"; then
    echo "velmora-cli did not install:" >&2
    tail -n 5 "$tmp/cli.err" "$tmp/cli.out" >&2
    exit 1
  fi
  rm -rf "$game" "$data"
  # GNU time puts a line about a failed exit status before the figure.
  tail -n 1 "$tmp/rss"
}

echo "creating a client of about $total_mib MiB in $tmp/client ..."
bench_make_client "$tmp/client" "$total_mib" 1

# The hostile client: its manifest and blobs in the server's static/.
python3 - "$root/static" "$hostile_files" "$hostile_mib" <<'PY'
import hashlib, json, sys
out, files, mib = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
block = 131072
blocks = mib * 1048576 // block
def frame(byte):
    # Magic, descriptor (no content size, not single segment), window 2^27,
    # then run-length blocks of 128 KiB: 4 bytes each.
    data = bytearray(b"\x28\xb5\x2f\xfd\x00" + bytes([(27 - 10) << 3]))
    for i in range(blocks):
        header = (block << 3) | (1 << 1) | (1 if i + 1 == blocks else 0)
        data += bytes([header & 0xFF, (header >> 8) & 0xFF, (header >> 16) & 0xFF, byte])
    return bytes(data)
manifest = {"version": "hostile", "files": [], "compressedFiles": []}
for i in range(files):
    byte = i + 1
    blob = frame(byte)
    name = f"h{i:02}.zst"
    open(f"{out}/{name}", "wb").write(blob)
    unpacked = hashlib.sha256(bytes([byte]) * (blocks * block)).hexdigest()
    manifest["files"].append({"path": f"hostile/{i:02}.bin", "size": blocks * block, "sha256": unpacked})
    manifest["compressedFiles"].append(
        {"file": i, "path": name, "size": len(blob), "sha256": hashlib.sha256(blob).hexdigest()})
json.dump(manifest, open(f"{out}/hostile.json", "w"))
PY

echo "building the full client on the dev server ($(du -sh "$tmp/client" | cut -f1)) ..."
BENCH_READY_SECONDS=1800 bench_start_server "$server" "$root" "$tmp/server.log" --client "$tmp/client"
url="$bench_server_url"
# The manifest's own base is the server's static/ folder.
python3 - "$root/static/hostile.json" "${url}static/" <<'PY'
import json, sys
m = json.load(open(sys.argv[1]))
m["baseUrl"] = sys.argv[2]
json.dump(m, open(sys.argv[1], "w"))
PY
blob_bytes=$(cat "$root"/static/h*.zst | wc -c)

echo
echo "peak resident set of velmora-cli install (KiB; target below 524288 at 16 threads):"
for threads in $threads_list; do
  normal=$(peak_kib "$threads")
  hostile=$(peak_kib "$threads" "${url}static/hostile.json")
  printf '  --threads %-3s benchmark client (%s MiB): %8s KiB   hostile frames (%s blobs, %s bytes in all, %s MiB each unpacked): %8s KiB\n' \
    "$threads" "$total_mib" "$normal" "$hostile_files" "$blob_bytes" "$hostile_mib" "$hostile"
done
