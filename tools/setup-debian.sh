#!/usr/bin/env bash
# Installs what Korin's builds and tests need on Debian 12, by group of packages.
#
#   tools/setup-debian.sh               every group
#   tools/setup-debian.sh host clang    only the named groups
#   tools/setup-debian.sh --list [G..]  print the packages of the groups, install nothing
#
# Safe to run again: it only touches apt when a package is missing (or a source list
# or architecture must be added), and says nothing then. Packages named NAME:i386 make
# it add the i386 architecture first; the mingw group adds Debian's source lists
# (deb-src), from which tools/build-mingw-deps.sh builds the codec libraries.
set -euo pipefail

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

GROUPS_ALL=()
declare -A GROUP_PKGS=()
# group NAME PACKAGE...: one group of packages, in the order "every group" installs them.
group() {
  local name=$1; shift
  GROUPS_ALL+=("$name")
  GROUP_PKGS[$name]="$*"
}

# The host build and its unit tests.
group host \
  build-essential cmake ninja-build pkg-config git python3 file \
  googletest libgtest-dev libgmock-dev \
  zlib1g-dev libpng-dev libjpeg62-turbo-dev libtiff-dev \
  libogg-dev libvorbis-dev libtheora-dev libyuv-dev \
  libpixman-1-dev liblz4-dev

# The 32-bit host build (-m32 with the sanitizers): multilib compilers and the codecs
# 32-bit development packages.
group host32 \
  gcc-multilib g++-multilib \
  zlib1g-dev:i386 libpng-dev:i386 libjpeg62-turbo-dev:i386 libtiff-dev:i386 \
  libogg-dev:i386 libvorbis-dev:i386 libtheora-dev:i386

# The fuzz build (clang with libFuzzer and the sanitizer runtimes).
group clang \
  clang libclang-rt-14-dev libfuzzer-14-dev

# The Windows build: the cross compilers, and what building the codec libraries from
# their source packages takes.
group mingw \
  g++-mingw-w64-i686-posix gcc-mingw-w64-i686-posix mingw-w64-i686-dev \
  binutils-mingw-w64-i686 libz-mingw-w64-dev \
  autoconf automake libtool nasm dpkg-dev

# Running the Windows tests: 32-bit Wine with Direct3D 9 on Mesa, a virtual display,
# a PulseAudio null sink, a Japanese font for the faces programs ask for (mapped in the
# test prefix by tools/wine-env.sh) and the locale sources for running in Japanese, and
# the tools the test scripts check screens and sound with. Wine's media-filter graphs
# take their splitters and decoders from GStreamer (32-bit).
group wine \
  wine wine32:i386 libgl1-mesa-dri:i386 libglx-mesa0:i386 libgl1:i386 libegl1:i386 \
  libpulse0:i386 libmpg123-0:i386 fonts-ipafont-gothic locales \
  gstreamer1.0-plugins-base:i386 gstreamer1.0-plugins-good:i386 gstreamer1.0-libav:i386 \
  xvfb xauth xdotool x11-utils x11-apps x11-xkb-utils imagemagick \
  pulseaudio pulseaudio-utils sox libsox-fmt-all python3 stress-ng

# The API reference (tools/make-docs.sh).
group docs \
  doxygen python3

# The fixture scripts (tests/fixtures/make-*.sh, sample/make-bitmaps.sh).
group fixtures \
  imagemagick sox libsox-fmt-all vorbis-tools lame ffmpeg python3

list=0
if [ "${1:-}" = --list ]; then list=1; shift; fi
wanted=("$@")
[ ${#wanted[@]} -gt 0 ] || wanted=("${GROUPS_ALL[@]}")

pkgs=()
sources=0
for g in "${wanted[@]}"; do
  [ -n "${GROUP_PKGS[$g]+set}" ] || { echo "setup: no package group '$g' (groups: ${GROUPS_ALL[*]})" >&2; exit 2; }
  # shellcheck disable=SC2206
  pkgs+=(${GROUP_PKGS[$g]})
  [ "$g" = mingw ] && sources=1
done
mapfile -t pkgs < <(printf '%s\n' "${pkgs[@]}" | awk 'NF && !seen[$0]++')

if [ "$list" -eq 1 ]; then
  printf '%s\n' "${pkgs[@]}"
  exit 0
fi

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
if printf '%s\n' "${pkgs[@]}" | grep -q ':i386$' && ! dpkg --print-foreign-architectures | grep -qx i386; then
  $SUDO dpkg --add-architecture i386
  need_update=1
fi

if [ "$sources" -eq 1 ]; then
  src_file=/etc/apt/sources.list.d/debian.sources
  if [ -f "$src_file" ] && grep -q '^Types: deb$' "$src_file"; then
    $SUDO sed -i 's/^Types: deb$/Types: deb deb-src/' "$src_file"
    need_update=1
  elif [ ! -f "$src_file" ] && [ -f /etc/apt/sources.list ] && ! grep -q '^deb-src' /etc/apt/sources.list; then
    sed -n 's/^deb \(.*\)$/deb-src \1/p' /etc/apt/sources.list | $SUDO tee -a /etc/apt/sources.list >/dev/null
    need_update=1
  fi
fi

mapfile -t todo < <(missing "${pkgs[@]}" | sed '/^$/d')
if [ "${#todo[@]}" -gt 0 ] || [ "$need_update" -eq 1 ]; then
  echo "setup: installing ${#todo[@]} package(s)" >&2
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq >/dev/null
  if [ "${#todo[@]}" -gt 0 ]; then
    $SUDO apt-get install -y -qq --no-install-recommends "${todo[@]}" >/dev/null
  fi
fi
