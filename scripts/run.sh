#!/usr/bin/env bash
# Installs what is needed, builds, and starts the launcher against a local
# demo server that serves demo/ (status, news, a small overlay and a full
# client of a few MB that demo/make-client.sh writes into build/demo-client).
# The served folder is a copy in build/demo-root that also announces a
# launcher release 1.1.0: the launcher's own build, so that an update taken
# in the demo puts the same program back in place.
#
# The demo keeps its data folder in build/demo-home (override with
# VELMORA_LAUNCHER_HOME) with a stand-in game folder inside it. Without a
# display the launcher runs on a virtual one (Xvfb); close it with Ctrl-C.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j"$(nproc)" --target velmora-launcher velmora-devserver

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

# The settings drop servers on 127.0.0.1 and localhost as leftovers of
# development, so the demo server listens on another loop-back address.
bash demo/make-client.sh build/demo-client
rm -rf build/demo-root
cp -r demo build/demo-root
mkdir -p build/demo-root/launcher
cp build/velmora-launcher build/demo-root/launcher/velmora-launcher
echo '{"latest": "1.1.0", "file": "velmora-launcher", "required": false}' >build/demo-root/launcher.json
ready=$(mktemp)
build/velmora-devserver --root build/demo-root --client build/demo-client --listen 127.0.0.2:0 >"$ready" &
server=$!
trap 'kill $server 2>/dev/null; rm -f "$ready"' EXIT
for _ in $(seq 100); do
  grep -q '^ready ' "$ready" && break
  sleep 0.1
done
api=$(sed -n 's/^ready //p' "$ready")
[ -n "$api" ] || { echo "the demo server did not start" >&2; exit 1; }
echo "demo server: $api"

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
else
  echo "no display: running on a virtual X server (Xvfb)"
  xvfb-run -a -s "-screen 0 1280x800x24" build/velmora-launcher
fi
