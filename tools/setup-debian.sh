#!/usr/bin/env bash
# Installs everything the host build, the MinGW build and every test need on Debian 12.
# Safe to run again: it only touches apt when a package is missing, and says nothing then.
set -euo pipefail

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

PKGS_HOST=(
  build-essential cmake ninja-build pkg-config git python3 file
  autoconf automake libtool nasm dpkg-dev
  googletest libgtest-dev libgmock-dev
  clang libclang-rt-14-dev libfuzzer-14-dev
  zlib1g-dev libpng-dev libjpeg62-turbo-dev libtiff-dev
  libogg-dev libvorbis-dev libtheora-dev
  libpixman-1-dev liblz4-dev
  g++-mingw-w64-i686-posix gcc-mingw-w64-i686-posix mingw-w64-i686-dev
  binutils-mingw-w64-i686 libz-mingw-w64-dev
  xvfb xauth xdotool x11-utils x11-apps imagemagick
  pulseaudio pulseaudio-utils sox libsox-fmt-all vorbis-tools lame ffmpeg
  wine
)
PKGS_I386=(
  wine32:i386 libgl1-mesa-dri:i386 libglx-mesa0:i386 libgl1:i386 libegl1:i386
  libpulse0:i386 libmpg123-0:i386
)

missing() {
  local p out=()
  for p in "$@"; do
    if ! dpkg-query -W -f='${Status}\n' "$p" 2>/dev/null | grep -q '^install ok installed$'; then
      out+=("$p")
    fi
  done
  printf '%s\n' "${out[@]:-}"
}

need_update=0
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  $SUDO dpkg --add-architecture i386
  need_update=1
fi

# Source packages feed the MinGW dependency build (tools/build-mingw-deps.sh).
src_file=/etc/apt/sources.list.d/debian.sources
if [ -f "$src_file" ] && grep -q '^Types: deb$' "$src_file"; then
  $SUDO sed -i 's/^Types: deb$/Types: deb deb-src/' "$src_file"
  need_update=1
elif [ ! -f "$src_file" ] && [ -f /etc/apt/sources.list ] && ! grep -q '^deb-src' /etc/apt/sources.list; then
  sed -n 's/^deb \(.*\)$/deb-src \1/p' /etc/apt/sources.list | $SUDO tee -a /etc/apt/sources.list >/dev/null
  need_update=1
fi

mapfile -t todo < <(missing "${PKGS_HOST[@]}" "${PKGS_I386[@]}" | sed '/^$/d')
if [ "${#todo[@]}" -gt 0 ] || [ "$need_update" -eq 1 ]; then
  echo "setup: installing ${#todo[@]} package(s)" >&2
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq >/dev/null
  if [ "${#todo[@]}" -gt 0 ]; then
    $SUDO apt-get install -y -qq --no-install-recommends "${todo[@]}" >/dev/null
  fi
fi
