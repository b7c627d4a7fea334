# shellcheck shell=bash
# Helpers shared by the benchmark scripts in bench/ (sourced, not run).
# They expect `set -euo pipefail` and a temporary folder in $tmp that the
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
