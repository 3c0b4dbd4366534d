#!/usr/bin/env bash
# Builds the static i686 MinGW-w64 libraries that the Windows build links against
# (libpng, libjpeg-turbo with SIMD, libtiff, libogg, libvorbis + vorbisfile, libtheora)
# from Debian's source packages, into a cache directory. A complete cache is reused as is.
#
#   tools/build-mingw-deps.sh [CACHE_DIR]
#
# The default cache is $KORIN_DEPS_DIR, else ${XDG_CACHE_HOME:-$HOME/.cache}/korin/mingw-deps.
set -euo pipefail

CACHE=${1:-${KORIN_DEPS_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/korin/mingw-deps}}
PREFIX=$CACHE/i686
SRC=$CACHE/src
STAMP=$PREFIX/.complete-v2
HOST=i686-w64-mingw32
CC=$HOST-gcc-posix
CXX=$HOST-g++-posix
JOBS=$(nproc 2>/dev/null || echo 2)

if [ -f "$STAMP" ]; then exit 0; fi

mkdir -p "$PREFIX/lib" "$PREFIX/include" "$SRC"
log=$CACHE/build.log
: > "$log"
echo "mingw-deps: building into $PREFIX (log: $log)" >&2

# zlib comes from Debian's libz-mingw-w64-dev; copy it beside the others so one prefix serves all.
ZSYS=/usr/$HOST/lib/libz.a
[ -f "$ZSYS" ] || { echo "mingw-deps: $ZSYS missing (install libz-mingw-w64-dev)" >&2; exit 1; }
cp -f "$ZSYS" "$PREFIX/lib/libz.a"
cp -f /usr/$HOST/include/zlib.h /usr/$HOST/include/zconf.h "$PREFIX/include/"

# Fetches a Debian source package; when the newest version's files are missing from the
# mirror, walks down the versions apt knows until one downloads.
fetch() {
  local pkg=$1 dir
  dir=$(find "$SRC" -maxdepth 1 -type d -name "$2-*" | head -n 1)
  if [ -n "$dir" ] && [ -f "$dir/.fetched" ]; then echo "$dir"; return; fi
  rm -rf "$SRC/$pkg.tmp"; mkdir -p "$SRC/$pkg.tmp"
  local v ok=0
  for v in $(apt-cache showsrc "$pkg" | sed -n 's/^Version: //p' | sort -rV | uniq); do
    if (cd "$SRC/$pkg.tmp" && apt-get source -qq "$pkg=$v" >>"$log" 2>&1); then ok=1; break; fi
    echo "mingw-deps: $pkg $v did not download, trying an older version" >>"$log"
    rm -rf "${SRC:?}/$pkg.tmp"/*
  done
  [ "$ok" -eq 1 ] || { echo "mingw-deps: no version of $pkg could be fetched" >&2; exit 1; }
  dir=$(find "$SRC/$pkg.tmp" -maxdepth 1 -mindepth 1 -type d | head -n 1)
  local dest=$SRC/$(basename "$dir")
  rm -rf "$dest"; mv "$dir" "$dest"; rm -rf "$SRC/$pkg.tmp"
  touch "$dest/.fetched"
  echo "$dest"
}

autotools() {
  local dir=$1; shift
  (cd "$dir" &&
    { [ -x configure ] || autoreconf -fi; } &&
    ./configure --host=$HOST --prefix="$PREFIX" --enable-static --disable-shared \
      CC=$CC CXX=$CXX CPPFLAGS="-I$PREFIX/include" LDFLAGS="-L$PREFIX/lib" \
      PKG_CONFIG_LIBDIR="$PREFIX/lib/pkgconfig" "$@") >>"$log" 2>&1
}

cmake_build() {
  local dir=$1 bdir=$1/build-mingw; shift
  rm -rf "$bdir"
  cmake -S "$dir" -B "$bdir" -DCMAKE_SYSTEM_NAME=Windows -DCMAKE_SYSTEM_PROCESSOR=x86 \
    -DCMAKE_C_COMPILER=$CC -DCMAKE_CXX_COMPILER=$CXX -DCMAKE_RC_COMPILER=$HOST-windres \
    -DCMAKE_FIND_ROOT_PATH="$PREFIX;/usr/$HOST" -DCMAKE_FIND_ROOT_PATH_MODE_PROGRAM=NEVER \
    -DCMAKE_FIND_ROOT_PATH_MODE_LIBRARY=ONLY -DCMAKE_FIND_ROOT_PATH_MODE_INCLUDE=ONLY \
    -DCMAKE_INSTALL_PREFIX="$PREFIX" -DCMAKE_BUILD_TYPE=Release "$@" >>"$log" 2>&1
  cmake --build "$bdir" -j"$JOBS" >>"$log" 2>&1
  cmake --install "$bdir" >>"$log" 2>&1
}

step() { echo "mingw-deps: $1" >&2; }

step libpng
d=$(fetch libpng1.6 libpng1.6)
autotools "$d"
make -C "$d" -j"$JOBS" install >>"$log" 2>&1

step libjpeg-turbo
d=$(fetch libjpeg-turbo libjpeg-turbo)
cmake_build "$d" -DENABLE_SHARED=OFF -DENABLE_STATIC=ON -DWITH_SIMD=ON -DWITH_TURBOJPEG=OFF \
  -DCMAKE_ASM_NASM_COMPILER=nasm

step libtiff
d=$(fetch tiff tiff)
cmake_build "$d" -DBUILD_SHARED_LIBS=OFF -Dtiff-tools=OFF -Dtiff-tests=OFF -Dtiff-contrib=OFF \
  -Dtiff-docs=OFF -Dcxx=OFF -Djpeg=ON -Dold-jpeg=OFF -Djbig=OFF -Dlerc=OFF -Dlzma=OFF \
  -Dzstd=OFF -Dwebp=OFF -Dlibdeflate=OFF -Dpixarlog=OFF -Dzlib=ON \
  -DZLIB_LIBRARY="$PREFIX/lib/libz.a" -DZLIB_INCLUDE_DIR="$PREFIX/include" \
  -DJPEG_LIBRARY="$PREFIX/lib/libjpeg.a" -DJPEG_INCLUDE_DIR="$PREFIX/include"

step libogg
d=$(fetch libogg libogg)
autotools "$d"
make -C "$d" -j"$JOBS" install >>"$log" 2>&1

step libvorbis
d=$(fetch libvorbis libvorbis)
autotools "$d" --disable-examples --disable-oggtest --with-ogg="$PREFIX"
make -C "$d/lib" -j"$JOBS" install >>"$log" 2>&1
make -C "$d" install-pkgconfigDATA >>"$log" 2>&1 || true
make -C "$d/include" install >>"$log" 2>&1

step libtheora
d=$(fetch libtheora libtheora)
autotools "$d" --disable-examples --disable-encode --disable-oggtest --disable-vorbistest \
  --disable-sdltest --with-ogg="$PREFIX"
make -C "$d/lib" -j"$JOBS" install >>"$log" 2>&1
make -C "$d/include" install >>"$log" 2>&1

for lib in png16 jpeg tiff ogg vorbis vorbisfile theoradec z; do
  [ -f "$PREFIX/lib/lib$lib.a" ] || { echo "mingw-deps: lib$lib.a was not built (see $log)" >&2; exit 1; }
done
touch "$STAMP"
echo "mingw-deps: done" >&2
