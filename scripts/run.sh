#!/usr/bin/env bash
# Installs what is needed, builds, and starts the launcher against a local
# demo server: two servers in the status (one online, one offline), a
# message of the day, news, a small overlay, a full client of a few MB and a
# launcher release 1.1.0 (a copy of the launcher just built), so that every
# card, prompt and task of the window can be tried.
#
# The demo keeps its data folder in build/demo-home (override with
# VELMORA_LAUNCHER_HOME) with a stand-in game folder inside it; an empty
# folder build/demo-home/empty-game is there to try the full installation
# (choose it in "Настройки"). Without a display the launcher runs on a
# virtual one (Xvfb) and a screenshot of it is written every few seconds to
# build/demo-screen.png (SCREENSHOT=FILE to change it). Close it with Ctrl-C.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j"$(nproc)" --target velmora-launcher velmora-devserver

home=${VELMORA_LAUNCHER_HOME:-$PWD/build/demo-home}
mkdir -p "$home" "$home/empty-game"
[ -d "$home/game" ] || cp -r demo/game "$home/game"

# The server's folder: demo/ plus the launcher release.
root=build/demo-root
rm -rf "$root"
mkdir -p "$root/launcher"
cp -r demo/. "$root/"
rm -rf "$root/game"
cp build/velmora-launcher "$root/launcher/VelmoraLauncher.exe"
printf '{"latest": "1.1.0", "file": "VelmoraLauncher.exe", "required": false}\n' >"$root/launcher.json"
bash demo/make-client.sh build/demo-client

# The settings drop servers on 127.0.0.1 and localhost as leftovers of
# development, so the demo server listens on another loop-back address.
ready=$(mktemp)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  rm -f "$ready"
}
trap cleanup EXIT
build/velmora-devserver --root "$root" --client build/demo-client --listen 127.0.0.2:0 >"$ready" &
pids+=($!)
for _ in $(seq 100); do
  grep -q '^ready ' "$ready" && break
  sleep 0.1
done
api=$(sed -n 's/^ready //p' "$ready")
[ -n "$api" ] || { echo "the demo server did not start" >&2; exit 1; }
echo "demo server: $api"

cat >"$home/config.json" <<JSON
{
  "client_dir": "$home/game",
  "servers": [{"name": "Демо (локальный)", "api_base": "$api"}],
  "selected": 0,
  "after_launch": "nothing"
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
