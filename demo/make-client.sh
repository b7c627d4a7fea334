#!/usr/bin/env bash
# Writes the demo's full game client (about 4 MB) into OUT, the same bytes on
# every run: `velmora-devserver --client OUT` publishes it as packs, Zstandard
# blobs, compressed and raw files, and `velmora-cli install` puts it into an
# empty folder. Text files come from awk, binary ones from an AES-CTR key
# stream with fixed keys (openssl), so nothing large lives in the repository.
#
#   demo/make-client.sh OUT
set -euo pipefail
out="${1:?usage: demo/make-client.sh OUT}"
here="$(cd "$(dirname "$0")" && pwd)"

rm -rf "$out"
mkdir -p "$out"

# N bytes of a key stream numbered SEED.
stream() {
  local bytes="$1" seed="$2"
  head -c "$bytes" /dev/zero | openssl enc -aes-128-ctr -nosalt -K "$(printf "%032x" "$seed")" -iv 00000000000000000000000000000000
}

# A text of about N bytes: numbered lines that differ by SEED.
text() {
  local bytes="$1" seed="$2"
  awk -v n="$bytes" -v s="$seed" 'BEGIN { t = 0; for (i = 1; t < n; i++) {
      line = sprintf("%s.%d = %d ; строка %d ресурса %d", (i % 7 ? "value" : "name"), i, (i * 7919 + s) % 10007, i, s);
      print line; t += length(line) + 1 } }'
}

# The stand-in client executable, and files next to it: raw downloads.
cp "$here/game/Drovnika.exe" "$out/Drovnika.exe"
text 3000 1 >"$out/readme.txt"

# Small files in folders: packs (res/ and maps/ start packs of their own).
mkdir -p "$out/res/text" "$out/res/ui" "$out/maps"
for i in $(seq 1 24); do text $((20000 + i * 1500)) "$i" >"$out/res/text/strings_$i.txt"; done
for i in $(seq 1 8); do stream $((30000 + i * 4000)) "$((100 + i))" >"$out/res/ui/icon_$i.dds"; done
for i in $(seq 1 6); do stream $((60000 + i * 5000)) "$((200 + i))" >"$out/maps/map_$i.bin"; done
# The overlay delivers this one: the installation leaves it to the overlay check.
mkdir -p "$out/data"
printf '[client]\nlanguage=en\n' >"$out/data/settings.ini"

# Large files travel alone: compressed and raw in turn.
mkdir -p "$out/video" "$out/sound"
{ text 600000 7; stream 700000 300; } >"$out/video/intro.bik"
stream 1300000 301 >"$out/sound/music.ogg"
