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
