#!/usr/bin/env bash
# Builds the libraries the benchmarks compare Korin against, for the i686 MinGW-w64
# build, from Debian's source packages: pixman (pixel conversion), SDL2 (its Direct3D 9
# and software renderers, for the sprite benchmark) and LZ4 (block decompression).
# They go into a cache outside the repository and are never part of the library; a
# complete cache is reused as is.
#
#   tools/build-bench-peers.sh [CACHE_DIR]
#
# The default cache is $KORIN_BENCH_PEERS_DIR, else
# ${XDG_CACHE_HOME:-$HOME/.cache}/korin/bench-peers. The host build takes the same
# peers from Debian's -dev packages (tools/setup-debian.sh installs them). Benchmarks
# build without any of them and then say which peer is missing.
set -euo pipefail

CACHE=${1:-${KORIN_BENCH_PEERS_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/korin/bench-peers}}
PREFIX=$CACHE/i686
SRC=$CACHE/src
STAMP=$PREFIX/.complete-v1
HOST=i686-w64-mingw32
CC=$HOST-gcc-posix
CXX=$HOST-g++-posix
JOBS=$(nproc 2>/dev/null || echo 2)
[ "$JOBS" -gt 6 ] && JOBS=6

if [ -f "$STAMP" ]; then exit 0; fi

mkdir -p "$PREFIX/lib" "$PREFIX/include" "$SRC"
log=$CACHE/build.log
: > "$log"
echo "bench-peers: building into $PREFIX (log: $log)" >&2

# Fetches a Debian source package into $SRC and prints its directory. When the
# package's Debian changes are missing from the mirror, the upstream tarball that did
# download is unpacked as it is (the peers are only timed, never shipped).
fetch() {
  local pkg=$1 dir
  dir=$(find "$SRC" -maxdepth 1 -type d -name "$2-*" | head -n 1)
  if [ -n "$dir" ] && [ -f "$dir/.fetched" ]; then echo "$dir"; return; fi
  local tmp=$SRC/$pkg.tmp
  rm -rf "$tmp"; mkdir -p "$tmp"
  if ! (cd "$tmp" && apt-get source -qq "$pkg" >>"$log" 2>&1); then
    local orig
    orig=$(find "$tmp" -maxdepth 1 -name "*.orig.tar.*" | head -n 1)
    [ -n "$orig" ] || { echo "bench-peers: $pkg could not be fetched (see $log)" >&2; exit 1; }
    echo "bench-peers: $pkg: Debian changes missing from the mirror, using $(basename "$orig")" >>"$log"
    (cd "$tmp" && tar xf "$(basename "$orig")")
  fi
  dir=$(find "$tmp" -maxdepth 1 -mindepth 1 -type d | head -n 1)
  local dest=$SRC/$(basename "$dir")
  rm -rf "$dest"; mv "$dir" "$dest"; rm -rf "$tmp"
  touch "$dest/.fetched"
  echo "$dest"
}

step() { echo "bench-peers: $1" >&2; }

step pixman
d=$(fetch pixman pixman)
(cd "$d" && ./configure --host=$HOST --prefix="$PREFIX" --enable-static --disable-shared \
   --disable-gtk --disable-libpng --disable-openmp CC=$CC >>"$log" 2>&1)
make -C "$d/pixman" -j"$JOBS" install >>"$log" 2>&1
make -C "$d" install-pkgconfigDATA >>"$log" 2>&1 || true

step lz4
d=$(fetch lz4 lz4)
make -C "$d/lib" -j"$JOBS" liblz4.a CC=$CC AR=$HOST-ar >>"$log" 2>&1
cp -f "$d/lib/liblz4.a" "$PREFIX/lib/"
cp -f "$d/lib/lz4.h" "$d/lib/lz4hc.h" "$PREFIX/include/"

step SDL2
d=$(fetch libsdl2 libsdl2)
bdir=$d/build-mingw
rm -rf "$bdir"
cmake -S "$d" -B "$bdir" -G Ninja -DCMAKE_SYSTEM_NAME=Windows -DCMAKE_SYSTEM_PROCESSOR=x86 \
  -DCMAKE_C_COMPILER=$CC -DCMAKE_CXX_COMPILER=$CXX -DCMAKE_RC_COMPILER=$HOST-windres \
  -DCMAKE_FIND_ROOT_PATH="/usr/$HOST" -DCMAKE_FIND_ROOT_PATH_MODE_PROGRAM=NEVER \
  -DCMAKE_FIND_ROOT_PATH_MODE_LIBRARY=ONLY -DCMAKE_FIND_ROOT_PATH_MODE_INCLUDE=ONLY \
  -DCMAKE_INSTALL_PREFIX="$PREFIX" -DCMAKE_BUILD_TYPE=Release \
  -DSDL_SHARED=OFF -DSDL_STATIC=ON -DSDL_TEST=OFF -DSDL_TESTS=OFF >>"$log" 2>&1
cmake --build "$bdir" -j"$JOBS" >>"$log" 2>&1
cmake --install "$bdir" >>"$log" 2>&1

for lib in pixman-1 lz4 SDL2; do
  [ -f "$PREFIX/lib/lib$lib.a" ] || { echo "bench-peers: lib$lib.a was not built (see $log)" >&2; exit 1; }
done
touch "$STAMP"
echo "bench-peers: done" >&2
