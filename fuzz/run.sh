#!/usr/bin/env bash
# Builds the fuzz drivers in build-fuzz/ and runs each one for a fixed budget
# on its seeds (fuzz/seeds/<driver>/) with its dictionary (fuzz/dict/).
# Prints executions, coverage and findings per driver; exits non-zero when a
# driver found anything (a sanitizer report, a broken property, a leak, a
# time-out).
#
# usage: fuzz/run.sh [--seconds N] [--runs N] [--seed N] [--corpus DIR] [DRIVER...]
#   --seconds N   budget of each driver in seconds (default 20)
#   --runs N      budget in executions instead: the same seed then tries the
#                 same inputs in every run
#   --seed N      seed of the mutations (default 1)
#   --corpus DIR  also read DIR/<driver>/ as seeds and write the inputs that
#                 found new coverage there, so that longer runs build on
#                 each other
#   DRIVER...     only these (url address api_records config hashcache
#                 content_range text)
# The drivers run side by side, one per core. Findings go to
# build-fuzz/findings/<driver>/, the engine's output to
# build-fuzz/logs/<driver>.log.
set -euo pipefail
cd "$(dirname "$0")/.."

all_drivers=(url address api_records config hashcache content_range text)
seconds=20
runs=""
seed=1
corpus=""
drivers=()
while [ $# -gt 0 ]; do
  case "$1" in
    --seconds) seconds="$2"; shift 2 ;;
    --runs) runs="$2"; shift 2 ;;
    --seed) seed="$2"; shift 2 ;;
    --corpus) corpus="$2"; shift 2 ;;
    -h|--help) sed -n '2,19p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    -*) echo "fuzz/run.sh: unknown option $1" >&2; exit 2 ;;
    *) drivers+=("$1"); shift ;;
  esac
done
[ ${#drivers[@]} -eq 0 ] && drivers=("${all_drivers[@]}")

bash scripts/install-deps.sh
cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELMORA_FUZZ=ON >/dev/null
targets=()
for d in "${drivers[@]}"; do targets+=("fuzz-$d"); done
cmake --build build-fuzz -j"$(nproc)" --target "${targets[@]}"

# The JSON drivers share the tokens of JSON syntax.
dictionaries() {
  echo "--dict fuzz/dict/$1.dict"
  case "$1" in
    api_records|config|hashcache) echo "--dict fuzz/dict/json.dict" ;;
    address) echo "--dict fuzz/dict/url.dict" ;;
  esac
}

budget=(--seconds "$seconds")
[ -n "$runs" ] && budget=(--runs "$runs")
mkdir -p build-fuzz/logs
rm -f build-fuzz/logs/*.status
# Runs driver $1; its exit status goes to build-fuzz/logs/$1.status.
run_driver() {
  local d=$1 findings="build-fuzz/findings/$1" inputs extra status=0
  rm -rf "$findings"
  mkdir -p "$findings"
  inputs=("fuzz/seeds/$d")
  extra=()
  if [ -n "$corpus" ]; then
    mkdir -p "$corpus/$d"
    inputs+=("$corpus/$d")
    extra=(--corpus-out "$corpus/$d")
  fi
  # shellcheck disable=SC2046  # the dictionary options split on purpose
  "build-fuzz/fuzz/fuzz-$d" "${budget[@]}" --seed "$seed" --artifacts "$findings" "${extra[@]}" \
    $(dictionaries "$d") "${inputs[@]}" >"build-fuzz/logs/$d.out" 2>"build-fuzz/logs/$d.log" || status=$?
  echo "$status" >"build-fuzz/logs/$d.status"
}

# One driver per core at a time (each is single-threaded); the reports
# follow in the drivers' order.
running=0
for d in "${drivers[@]}"; do
  if [ "$running" -ge "$(nproc)" ]; then
    wait -n || true
    running=$((running - 1))
  fi
  run_driver "$d" &
  running=$((running + 1))
done
wait || true

failed=()
for d in "${drivers[@]}"; do
  log="build-fuzz/logs/$d.log"
  status=$(cat "build-fuzz/logs/$d.status" 2>/dev/null || echo "none")
  if [ "$status" = 0 ]; then
    cat "build-fuzz/logs/$d.out"
  else
    failed+=("$d")
    echo "fuzz-$d: FINDING (exit status $status); the last lines of $log:"
    tail -n 60 "$log" | sed 's/^/    /'
    for f in "build-fuzz/findings/$d"/*; do
      [ -e "$f" ] && echo "fuzz-$d: reproduce with: build-fuzz/fuzz/fuzz-$d --run $f"
    done
  fi
done

if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzz/run.sh: findings in: ${failed[*]}"
  exit 1
fi
echo "fuzz/run.sh: no findings in ${#drivers[@]} driver(s)"
