#!/usr/bin/env bash
# Installs every Debian package the launcher, its tools and its tests need.
# Idempotent: packages already present are left alone, and apt's lists are
# refreshed only when something is missing.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  libimgui-dev libstb-dev libglfw3-dev libgl-dev libx11-dev libgl1-mesa-dri libglx-mesa0
  libcurl4-openssl-dev libssl-dev openssl ca-certificates
  libzstd-dev zstd zlib1g-dev libsodium-dev nlohmann-json3-dev libunistring-dev libidn2-dev
  libcpp-httplib-dev libgtest-dev libgmock-dev libbenchmark-dev libcli11-dev
  fonts-dejavu-core
  xvfb xauth curl xdotool libxtst-dev x11-apps x11-xserver-utils imagemagick
  nginx
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -q
  $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
