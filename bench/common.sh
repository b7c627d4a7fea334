# shellcheck shell=bash
# Helpers shared by the benchmark scripts in bench/ (sourced, not run).
# They expect `set -euo pipefail`, $build, and a temporary folder in $tmp that the
# caller's EXIT trap removes (call bench_cleanup from that trap).

bench_server_pid=""

# Stops the dev server that bench_start_server started, if it still runs.
bench_stop_server() {
  if [[ -n "$bench_server_pid" ]] && kill -0 "$bench_server_pid" 2>/dev/null; then
    kill -TERM "$bench_server_pid" 2>/dev/null || true
    for _ in $(seq 50); do
      kill -0 "$bench_server_pid" 2>/dev/null || break
      sleep 0.1
    done
    kill -KILL "$bench_server_pid" 2>/dev/null || true
    wait "$bench_server_pid" 2>/dev/null || true
  fi
  bench_server_pid=""
}

# Stops the dev server, then removes $tmp.
bench_cleanup() {
  bench_stop_server
  if [[ -n "${tmp:-}" ]]; then rm -rf "$tmp"; fi
}

# Installs the Debian packages PACKAGES (with sudo unless root).
#   bench_install PACKAGES...
bench_install() {
  local sudo=""
  [[ "$(id -u)" -ne 0 ]] && sudo="sudo"
  $sudo apt-get update -q
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends "$@"
}

# Builds the command-line tool, the dev server and any further targets in
# $build, sets cli and server to the first two, makes the temporary folder
# $tmp (named after NAME) and sets the traps that remove it at the end.
#   bench_prepare NAME [TARGETS...]
bench_prepare() {
  local name="$1"
  shift
  cmake --build "$build" --target velmora-cli velmora-devserver "$@" >/dev/null
  cli="$build/velmora-cli"
  server="$build/velmora-devserver"
  tmp="$(mktemp -d "${TMPDIR:-/tmp}/velmora-$name.XXXXXX")"
  trap bench_cleanup EXIT
  trap 'exit 130' INT TERM
}

# Starts velmora-devserver on a free loop-back port serving ROOT (with any
# further server arguments) and sets bench_server_url to
# "http://HOST:PORT/", HOST being $BENCH_HOST (default 127.0.0.1; the
# launcher's settings drop servers on 127.0.0.1, so window benchmarks use
# another loop-back address). Waits BENCH_READY_SECONDS (default 10) for it.
#   bench_start_server BINARY ROOT LOGFILE [ARGS...]
bench_start_server() {
  local binary="$1" root="$2" log="$3"
  shift 3
  local host="${BENCH_HOST:-127.0.0.1}"
  "$binary" --root "$root" --listen "$host:0" "$@" >"$log" 2>"$log.err" &
  bench_server_pid=$!
  bench_server_url=""
  for _ in $(seq $((${BENCH_READY_SECONDS:-10} * 10))); do
    if grep -q '^ready ' "$log" 2>/dev/null; then
      bench_server_url=$(sed -n 's/^ready \(http:\/\/[0-9.]*:[0-9]*\/\)$/\1/p' "$log" | head -n1)
      break
    fi
    kill -0 "$bench_server_pid" 2>/dev/null || break
    sleep 0.1
  done
  if [[ -z "$bench_server_url" ]]; then
    echo "the dev server did not start:" >&2
    cat "$log" "$log.err" >&2 || true
    return 1
  fi
}

# Seconds since the epoch with nanoseconds.
bench_now() { date +%s.%N; }

# The median of the numbers on standard input (blank-separated or one a line).
bench_median() {
  tr ' ' '\n' | grep -v '^$' | sort -g |
    awk '{ v[NR] = $1 } END { if (NR == 0) print "nan"; else if (NR % 2) print v[(NR + 1) / 2];
                              else printf "%.3f\n", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

# N bytes numbered SEED: half a key stream (incompressible), half text
# (compressible), so that Zstandard has real work on both sides.
#   bench_make_file BYTES SEED OUT
bench_make_file() {
  local bytes="$1" seed="$2" out="$3" half=$(($1 / 2))
  {
    head -c "$half" /dev/zero |
      openssl enc -aes-128-ctr -nosalt -K "$(printf '%032x' "$seed")" -iv 00000000000000000000000000000000
    # yes ends by a broken pipe once head has enough.
    { yes "строка $seed клиента; $(printf '%08d' "$seed") ресурс" || true; } | head -c $((bytes - half))
  } >"$out"
}

# A full client of about TOTAL_MIB / SCALE MiB in the dev server's layout
# rules: 240 small files in 8 folders (packs), 60 large files in big/
# (compressed and raw in turn), 4 raw files at the top including the
# stand-in executable.
#   bench_make_client DIR TOTAL_MIB SCALE
bench_make_client() {
  local dir="$1" total_mib="$2" scale="$3"
  local small=$((total_mib * 1048576 / 14 / 240 / scale))
  local large=$((total_mib * 1048576 * 13 / 14 / 64 / scale))
  mkdir -p "$dir"
  printf 'MZ bench client' >"$dir/Drovnika.exe"
  for i in 1 2 3; do bench_make_file "$large" "$((9000 + i))" "$dir/top_$i.dat"; done
  for f in $(seq 0 7); do
    mkdir -p "$dir/folder$f"
    for i in $(seq 0 29); do
      bench_make_file $((small / 2 + (i * 7919 % small))) $((f * 100 + i)) "$dir/folder$f/file_$i.res"
    done
  done
  mkdir -p "$dir/big"
  for i in $(seq 0 59); do bench_make_file "$large" "$((5000 + i))" "$(printf '%s/big/%03d.pak' "$dir" "$i")"; done
}

# "WALL CPU" in seconds for one run of a command (CPU = user + system), its
# output discarded; a failed command ends the script.
bench_timed() {
  local TIMEFORMAT='%R %U %S' line
  line=$({ time "$@" >/dev/null 2>&1; } 2>&1) || { echo "failed: $*" >&2; exit 1; }
  awk '{ printf "%.4f %.4f", $1, $2 + $3 }' <<<"$line"
}

# "median [min .. max]" of the numbers given (blank-separated).
bench_summary() {
  local med
  med=$(echo "$1" | bench_median)
  echo "$1" | tr ' ' '\n' | grep -v '^$' | sort -g |
    awk -v m="$med" 'NR == 1 { lo = $1 } { hi = $1 } END { printf "%.3f [%.3f .. %.3f]", m, lo, hi }'
}

# Runs a command and prints the peak resident set of it, in KiB (ru_maxrss),
# read with GNU time (/usr/bin/time) or else python3's resource module; its
# own output goes where the caller sends it (not standard output, which
# carries the figure). Fails when the command fails or neither tool exists.
#   kib=$(bench_peak_rss_kib COMMAND [ARGS...] 2>err)
bench_peak_rss_kib() {
  if [[ -x /usr/bin/time ]]; then
    /usr/bin/time -f '%M' -o "$tmp/peak-rss" "$@" >&2 && cat "$tmp/peak-rss"
  elif command -v python3 >/dev/null; then
    python3 -c 'import resource, subprocess, sys
code = subprocess.run(sys.argv[1:], stdout=sys.stderr).returncode
print(resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss)
sys.exit(code)' "$@"
  else
    echo "neither /usr/bin/time nor python3 is available to read the peak memory" >&2
    return 1
  fi
}

# Writes an overlay of FILES small files (64 B to 4 KiB, each different)
# below DIR: five mixed-case top folders, 100 files per subfolder, names and
# extensions in mixed case, as a game's data looks.
#   bench_make_overlay DIR FILES
bench_make_overlay() {
  local dir="$1" files="$2"
  # Folder names first (mkdir once per folder), then every file from one awk.
  awk -v n="$files" -v dir="$dir" 'BEGIN {
    split("Data Textures Sounds Maps Interface", top, " ")
    for (f = 0; f * 100 < n; f++) printf "%s/%s/Pack_%02X\n", dir, top[f % 5 + 1], int(f / 5)
  }' | xargs mkdir -p
  awk -v n="$files" -v dir="$dir" 'BEGIN {
    split("Data Textures Sounds Maps Interface", top, " ")
    split("Pak DDS ogg Map xml Txt", ext, " ")
    split("Tile SND cfg", stem, " ")
    block = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ-\n"
    for (i = 0; i < n; i++) {
      f = int(i / 100)
      path = sprintf("%s/%s/Pack_%02X/%s_%05d.%s", dir, top[f % 5 + 1], int(f / 5), stem[i % 3 + 1], i, ext[i % 6 + 1])
      body = "file " i "\n"
      for (k = (i * 7919) % 63; k >= 0; k--) body = body block
      printf "%s", body > path
      close(path)
    }
  }'
}

# Serves the overlay manifest of the running dev server as a static
# "manifest.json" in ROOT, as a real server serves a prepared file (the dev
# server would otherwise list and digest the overlay on every request), and
# checks that it lists FILES files.
#   bench_freeze_manifest ROOT FILES
bench_freeze_manifest() {
  local root="$1" files="$2" listed
  curl -sS --fail -o "$tmp/manifest.json" "${bench_server_url}api/v1/client/manifest"
  listed=$(grep -o '"path":' "$tmp/manifest.json" | wc -l)
  [[ "$listed" -eq "$files" ]] || { echo "the manifest lists $listed files, not $files" >&2; return 1; }
  mv "$tmp/manifest.json" "$root/manifest.json"
  echo "manifest: $(wc -c <"$root/manifest.json") bytes, served as a static file"
}

# The set-up of the Play benchmarks: an overlay of FILES small files
# (bench_make_overlay) in $tmp/server/overlay, served by the dev server
# BINARY (bench_start_server) with its manifest as a static file
# (bench_freeze_manifest), a copy of it as the game folder $tmp/game with a
# stand-in Drovnika.exe, and an empty data folder $tmp/data.
#   bench_serve_overlay_copy BINARY FILES
bench_serve_overlay_copy() {
  local binary="$1" files="$2"
  mkdir -p "$tmp/server/overlay" "$tmp/data"
  echo "creating $files files in $tmp/server/overlay ..."
  bench_make_overlay "$tmp/server/overlay" "$files"
  bench_start_server "$binary" "$tmp/server" "$tmp/server.log"
  echo "dev server at $bench_server_url"
  bench_freeze_manifest "$tmp/server" "$files"
  cp -r "$tmp/server/overlay" "$tmp/game"
  printf 'MZ' >"$tmp/game/Drovnika.exe"
}
