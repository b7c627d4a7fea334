#!/usr/bin/env bash
# What the window costs the player: time from process start to the first
# frame, CPU use while idle, and CPU use while a task runs with the footer
# redrawing every 100 ms. The launcher runs on its own Xvfb (Mesa's software
# OpenGL, as in the tests) against velmora-devserver on 127.0.0.2.
#
#   bench/window_cost.sh [BUILD_DIR]
#
# Environment: IDLE (seconds measured idle, default 60), BUSY (default 20),
# STARTS (first-frame runs, default 7), DPI (the display's Xft.dpi, default
# 96 = 100 %; 144 = 150 %, the window then opens at 1500 × 960). A
# benchmark, not a test.
#
# Runs, each through bench/tools/window_probe.cpp (window-probe):
#   first frame  STARTS starts of the launcher with a game folder; the median
#                and range of the time until the side panel is drawn
#   idle         one start, then IDLE seconds without input: CPU time of the
#                launcher (all threads) in % of one core (target: below 2 %)
#   busy         an empty game folder: the main button, then "Скачать клиент"
#                in the install offer; the server sends the client at
#                4 KiB per 100 ms, so the task runs on and what is measured
#                over BUSY seconds is mostly the window redrawing
set -euo pipefail

repo="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$repo/build}"
idle="${IDLE:-60}" busy="${BUSY:-20}" starts="${STARTS:-7}" dpi="${DPI:-96}"
# shellcheck source=bench/common.sh
source "$repo/bench/common.sh"

cmake --build "$build" --target velmora-launcher velmora-devserver window-probe >/dev/null
launcher="$build/velmora-launcher"
probe="$build/bench/window-probe"

tmp="$(mktemp -d "${TMPDIR:-/tmp}/velmora-window-bench.XXXXXX")"
xvfb_pid=""
cleanup() {
  [[ -n "$xvfb_pid" ]] && kill "$xvfb_pid" 2>/dev/null || true
  bench_cleanup
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# A virtual display of its own; Xvfb picks a free number itself.
exec {fd}>"$tmp/display"
Xvfb -displayfd "$fd" -noreset -screen 0 1920x1200x24 -nolisten tcp >/dev/null 2>&1 &
xvfb_pid=$!
exec {fd}>&-
for _ in $(seq 100); do [[ -s "$tmp/display" ]] && break; sleep 0.1; done
export DISPLAY=":$(head -n1 "$tmp/display")"
# The display scaling programs read from the X server (GLFW: Xft.dpi).
[[ "$dpi" == 96 ]] || echo "Xft.dpi: $dpi" | xrdb -nocpp -merge
echo "display at $dpi dpi"

bash "$repo/demo/make-client.sh" "$tmp/client" >/dev/null
BENCH_HOST=127.0.0.2 bench_start_server "$build/velmora-devserver" "$repo/demo" "$tmp/server.log" \
  --client "$tmp/client" --fault '{"path": "/fullclient/*", "kind": "trickle", "bytes": 4096, "interval_ms": 100}'
api="$bench_server_url"

# A data folder whose settings point at the server and at FOLDER.
home_for() {
  local home="$tmp/home-$1" folder="$2"
  mkdir -p "$home"
  cat >"$home/config.json" <<JSON
{"client_dir": "$folder", "servers": [{"name": "Демо", "api_base": "$api"}], "selected": 0, "after_launch": "nothing"}
JSON
  echo "$home"
}
mkdir -p "$tmp/game" "$tmp/empty"
cp "$repo/demo/game/Drovnika.exe" "$tmp/game/"
title="VELMORA — лаунчер"

echo "first frame ($starts starts):"
frames=()
for i in $(seq "$starts"); do
  home=$(home_for "start$i" "$tmp/game")
  ms=$(VELMORA_LAUNCHER_HOME="$home" "$probe" --title "$title" -- "$launcher" | sed -n 's/^first_frame_ms //p')
  frames+=("$ms")
done
printf '  median %s ms, range %s..%s ms\n' "$(printf '%s\n' "${frames[@]}" | bench_median)" \
  "$(printf '%s\n' "${frames[@]}" | sort -g | head -n1)" "$(printf '%s\n' "${frames[@]}" | sort -g | tail -n1)"

echo "idle ($idle s):"
home=$(home_for idle "$tmp/game")
VELMORA_LAUNCHER_HOME="$home" "$probe" --title "$title" --idle "$idle" -- "$launcher" | sed 's/^/  /'

[[ "$busy" == 0 ]] && exit 0
echo "busy ($busy s of a full install trickling at 40 KiB/s):"
home=$(home_for busy "$tmp/empty")
VELMORA_LAUNCHER_HOME="$home" "$probe" --title "$title" --busy "$busy" -- "$launcher" | sed 's/^/  /'
if grep -q "task FullInstall started" "$home/launcher.log"; then
  echo "  (the install was running: $(grep -c 'task FullInstall' "$home/launcher.log") task record(s) in the log)"
else
  echo "  the install did not start; the launcher's log:" >&2
  sed 's/^/    /' "$home/launcher.log" >&2
  exit 1
fi
