#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the demo need; does nothing when all are
# present. With --windows, what the Windows build and its tests under Wine need instead.
set -euo pipefail

packages=(
  cmake ninja-build g++ pkg-config ccache
  libboost1.81-dev libsqlite3-dev libcurl4-openssl-dev
  libgtest-dev googletest
  curl python3 unicode-data
  nginx nodejs chromium fonts-noto-cjk
  desktop-file-utils libxml2-utils
  thunar xvfb xauth xdotool x11-apps dbus-daemon at-spi2-core python3-gi gir1.2-atspi-2.0
)
if [ "${1:-}" = "--windows" ]; then
  shift
  packages=(
    cmake ninja-build ccache python3 libboost1.81-dev googletest
    g++-mingw-w64-x86-64-posix icoutils librsvg2-bin
    wine wine64 wine64-preloader xvfb xauth curl
  )
fi
packages+=("$@")

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
echo "Installing: ${missing[*]}" >&2
"${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -qq
"${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
