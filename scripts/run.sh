#!/usr/bin/env bash
# Installs what is needed, builds, and starts the launcher against a local
# demo server: two servers in the status (one online, one offline), a
# message of the day, news, a small overlay, a full client of a few MB that
# demo/make-client.sh writes into build/demo-client, and a launcher release
# 1.1.0. The client, the overlay and the release are published with
# velmora-publish into build/demo-root/static, which the dev server serves as
# static files; the dev server answers the API (status, news, the overlay
# manifest as published, registration). The release is the launcher's own
# build, so an update taken in the demo puts the same program back in place.
#
# The demo keeps its data folder in build/demo-home (override with
# VELMORA_LAUNCHER_HOME) with a stand-in game folder inside it;
# DEMO_INSTALL=1 starts with an empty game folder instead. Without a display
# the launcher runs on a virtual one (Xvfb) and a screenshot of it is written
# every 3 seconds to build/demo-screen.png (SCREENSHOT=FILE to change it).
# Close it with Ctrl-C.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j"$(nproc)" --target velmora-launcher velmora-devserver velmora-publish

home=${VELMORA_LAUNCHER_HOME:-$PWD/build/demo-home}
mkdir -p "$home"
# The stand-in game folder: its "Drovnika.exe" notes each start of the game
# in game-started.txt.
if [ ! -x "$home/game/Drovnika.exe" ]; then
  mkdir -p "$home/game"
  printf '#!/bin/sh\ndate >>game-started.txt\n' >"$home/game/Drovnika.exe"
  chmod +x "$home/game/Drovnika.exe"
fi
game="$home/game"
# DEMO_INSTALL=1: an empty game folder instead, made anew each run, to see
# the full installation of the client.
if [ -n "${DEMO_INSTALL:-}" ]; then
  game="$home/new-game"
  rm -rf "$game"
  mkdir -p "$game"
fi

bash demo/make-client.sh build/demo-client
rm -rf build/demo-root
mkdir -p build/demo-root/static
cp demo/news.json demo/status.json build/demo-root/

pids=()
ready=$(mktemp)
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  rm -f "$ready"
}
trap cleanup EXIT
# The settings drop servers on 127.0.0.1 and localhost as leftovers of
# development, so the demo server listens on another loop-back address.
build/velmora-devserver --root build/demo-root --listen 127.0.0.2:0 >"$ready" &
pids+=($!)
for _ in $(seq 100); do
  grep -q '^ready ' "$ready" && break
  sleep 0.1
done
api=$(sed -n 's/^ready //p' "$ready")
[ -n "$api" ] || { echo "the demo server did not start" >&2; exit 1; }
echo "demo server: $api"

# The published tree below static/; its files are linked by their address
# there. The dev server answers the status and the overlay manifest with the
# published ones (its own API routes stay for registration), the manifest's
# link to the full-install manifest made absolute for that.
build/velmora-publish --client build/demo-client --overlay demo/overlay --out build/demo-root/static \
  --base-url "${api}static/" --version "$(cat demo/overlay-version.txt)" --status demo/status.json \
  --news demo/news.json --launcher build/velmora-launcher --launcher-version 1.1.0
cp build/demo-root/static/api/v1/status build/demo-root/status.json
python3 - "$api" build/demo-root/static/api/v1/client/manifest build/demo-root/manifest.json <<'PY'
import json, sys
manifest = json.load(open(sys.argv[2], encoding="utf-8"))
manifest["baseClient"]["manifest"] = sys.argv[1] + "static/" + manifest["baseClient"]["manifest"]
json.dump(manifest, open(sys.argv[3], "w", encoding="utf-8"), ensure_ascii=False)
PY

cat >"$home/config.json" <<JSON
{
  "client_dir": "$game",
  "servers": [{"name": "Демо (локальный)", "api_base": "$api"}],
  "selected": 0
}
JSON

export VELMORA_LAUNCHER_HOME="$home"
echo "data folder and log: $home"
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  build/velmora-launcher
  exit 0
fi

# No display: a virtual one that picks a free number itself.
shot=${SCREENSHOT:-$PWD/build/demo-screen.png}
display_file=$(mktemp)
exec {fd}>"$display_file"
Xvfb -displayfd "$fd" -noreset -screen 0 1280x800x24 -nolisten tcp >/dev/null 2>&1 &
pids+=($!)
exec {fd}>&-
for _ in $(seq 100); do [ -s "$display_file" ] && break; sleep 0.1; done
export DISPLAY=":$(head -n1 "$display_file")"
rm -f "$display_file"
echo "no display: the launcher runs on the virtual display $DISPLAY; a screenshot every 3 s goes to $shot"
build/velmora-launcher &
launcher=$!
pids+=("$launcher")
while kill -0 "$launcher" 2>/dev/null; do
  sleep 3
  xwd -root -silent | /usr/bin/convert xwd:- "png:$shot.tmp" 2>/dev/null && mv "$shot.tmp" "$shot"
done
