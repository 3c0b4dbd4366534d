#!/usr/bin/env bash
# Builds the static i686 MinGW-w64 libraries that the Windows build links against
# (libpng, libjpeg-turbo with SIMD, libtiff, libogg, libvorbis + vorbisfile, libtheora)
# from Debian's source packages, into a cache directory.
#
#   tools/build-mingw-deps.sh [CACHE_DIR]          build unless the cache is up to date
#   tools/build-mingw-deps.sh --check [CACHE_DIR]  exit 0 when up to date, 1 when not
#
# The default cache is $KORIN_DEPS_DIR, else ${XDG_CACHE_HOME:-$HOME/.cache}/korin/mingw-deps.
# CACHE_DIR/i686 is the prefix that builds use. Beside its stamp, sources.txt records what
# it was built from: this script's steps, the cross toolchain's packages, the newest
# version of each source package that apt knew, and the version that was built. When any
# of that changes, the libraries are built again into a new folder, and CACHE_DIR/i686
# moves over to it only once it is complete: a failed build leaves the old one in use.
set -euo pipefail

# The file that marks a complete prefix. cmake/KorinDeps.cmake reads this line.
STAMP_NAME=.complete-v2
RECORD_NAME=sources.txt

# Source packages, in build order.
PACKAGES=(libpng1.6 libjpeg-turbo tiff libogg libvorbis libtheora)
# Packages of the cross toolchain whose versions the build depends on (zlib is copied in).
TOOLCHAIN=(gcc-mingw-w64-i686-posix g++-mingw-w64-i686-posix mingw-w64-i686-dev libz-mingw-w64-dev)
HOST=i686-w64-mingw32
CC=$HOST-gcc-posix
CXX=$HOST-g++-posix
SYSROOT=${KORIN_MINGW_SYSROOT:-/usr/$HOST}
JOBS=${KORIN_JOBS:-$(nproc 2>/dev/null || echo 2)}

check_only=0
if [ "${1:-}" = --check ]; then check_only=1; shift; fi
CACHE=${1:-${KORIN_DEPS_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/korin/mingw-deps}}
LINK=$CACHE/i686
SRC=$CACHE/src

say() { echo "mingw-deps: $*" >&2; }

# ---- what a build is made from ------------------------------------------------------

# Versions apt knows for a source package, newest first (Debian's ordering, epochs too).
source_versions() {
  local v sorted=() i j
  while read -r v; do
    [ -n "$v" ] || continue
    i=${#sorted[@]}
    sorted+=("$v")
    while [ "$i" -gt 0 ] && dpkg --compare-versions "${sorted[i-1]}" lt "$v"; do
      sorted[i]=${sorted[i-1]}; i=$((i - 1))
    done
    sorted[i]=$v
  done < <(apt-cache showsrc "$1" 2>/dev/null | sed -n 's/^Version: //p' | sort -u)
  for j in "${sorted[@]}"; do echo "$j"; done
}

# recorded FILE KIND NAME: a value of a record line "KIND NAME VALUE".
recorded() { [ -f "$1" ] && awk -v k="$2" -v n="$3" '$1 == k && $2 == n { print $3; exit }' "$1"; }

# The inputs of a build, one "KIND NAME VALUE" line each. The recipe is this script less
# its comments and blank lines, so that rewording a comment does not rebuild.
inputs() {
  local old=$LINK/$RECORD_NAME p v
  echo "recipe build-mingw-deps.sh $(sed -e '/^[[:space:]]*#/d' -e '/^[[:space:]]*$/d' "$0" | sha256sum | cut -c1-16)"
  for p in "${TOOLCHAIN[@]}"; do
    v=$(dpkg-query -W -f='${Version}' "$p" 2>/dev/null || true)
    echo "toolchain $p ${v:-none}"
  done
  for p in "${PACKAGES[@]}"; do
    v=$(source_versions "$p" | head -n 1)
    # Without source lists apt knows no version: a complete cache is then kept as it is.
    if [ -z "$v" ]; then
      v=$(recorded "$old" newest "$p" || true)
      say "apt knows no source version of $p (no deb-src lines?); ${v:+keeping the one built}"
      v=${v:-none}
    fi
    echo "newest $p $v"
  done
}

# Says how the recorded inputs differ from the wanted ones.
explain() {
  local record=$1 wanted=$2 kind name value was
  if [ ! -f "$record" ]; then say "no record of what the cache was built from"; return; fi
  [ -f "$(dirname "$record")/$STAMP_NAME" ] || say "the cache is incomplete"
  while read -r kind name value; do
    was=$(recorded "$record" "$kind" "$name" || true)
    [ "$was" = "$value" ] || say "$kind $name: ${was:-none} -> $value"
  done <<<"$wanted"
}

wanted=$(inputs)
up_to_date() {
  [ -f "$LINK/$STAMP_NAME" ] && [ -f "$LINK/$RECORD_NAME" ] &&
    [ "$(grep -v -e '^#' -e '^source ' "$LINK/$RECORD_NAME")" = "$wanted" ]
}
if up_to_date; then exit 0; fi
if [ "$check_only" -eq 1 ]; then explain "$LINK/$RECORD_NAME" "$wanted"; exit 1; fi

for p in "${PACKAGES[@]}"; do
  ! grep -qx "newest $p none" <<<"$wanted" ||
    { say "no source version of $p is known to apt: add deb-src lines (tools/setup-debian.sh mingw) and run apt-get update"; exit 1; }
done

mkdir -p "$CACHE"
# One build at a time per cache; a second caller waits, then finds it done.
exec 8>"$CACHE/.lock"
flock 8
if up_to_date; then exit 0; fi
explain "$LINK/$RECORD_NAME" "$wanted"

id=$(sha256sum <<<"$wanted" | cut -c1-12)
PREFIX=$CACHE/builds/$id
WORK=$CACHE/work/$id
LOGS=$CACHE/logs
rm -rf "$PREFIX" "$WORK" "$LOGS"
mkdir -p "$PREFIX/lib" "$PREFIX/include" "$WORK" "$LOGS" "$SRC"
say "building into $PREFIX (logs: $LOGS)"

# ---- the steps ----------------------------------------------------------------------

# step NAME FUNCTION ARGS...: runs one step with its output in LOGS/NAME.log; when it
# fails, shows which step and command failed and the end of its log, and stops.
step() {
  local name=$1 log=$LOGS/$1.log rc=0; shift
  say "$name"
  set +e
  (
    set -eE
    trap 'echo "## failed (exit $?): $BASH_COMMAND"' ERR
    "$@"
  ) >"$log" 2>&1
  rc=$?
  set -e
  if [ "$rc" -ne 0 ]; then
    say "step '$name' failed (exit $rc); the end of $log:"
    tail -n 30 "$log" | sed 's/^/    /' >&2
    say "the cache in use is unchanged"
    exit 1
  fi
}

# Downloads a source package: the newest version that the mirror still serves (a new
# security version's files can be missing for a while), into SRC/PKG_VERSION. Writes the
# version it took to WORK/PKG.version.
fetch() {
  local pkg=$1 v dir tmp
  for v in $(source_versions "$pkg"); do
    dir=$SRC/${pkg}_${v//:/_}
    if [ -f "$dir/.fetched" ]; then echo "$v" >"$WORK/$pkg.version"; return 0; fi
    tmp=$dir.tmp
    rm -rf "$tmp"; mkdir -p "$tmp"
    if (cd "$tmp" && apt-get source --download-only -qq "$pkg=$v"); then
      rm -rf "$dir"; mv "$tmp" "$dir"; touch "$dir/.fetched"
      echo "$v" >"$WORK/$pkg.version"
      return 0
    fi
    echo "$pkg $v did not download, trying an older version"
    rm -rf "$tmp"
  done
  echo "no version of $pkg could be downloaded"
  return 1
}

# Unpacks a fetched source package (with Debian's patches) into a fresh folder of WORK.
unpack() {
  local pkg=$1 v
  v=$(cat "$WORK/$pkg.version")
  dpkg-source -x "$SRC/${pkg}_${v//:/_}"/*.dsc "$WORK/$pkg" >&2
  echo "$WORK/$pkg"
}

autotools() {
  local dir=$1; shift
  cd "$dir"
  [ -x configure ] || autoreconf -fi
  ./configure --host=$HOST --prefix="$PREFIX" --enable-static --disable-shared \
    CC=$CC CXX=$CXX CPPFLAGS="-I$PREFIX/include" LDFLAGS="-L$PREFIX/lib" \
    PKG_CONFIG_LIBDIR="$PREFIX/lib/pkgconfig" "$@"
}

cmake_build() {
  local dir=$1 bdir=$1/build-mingw; shift
  cmake -S "$dir" -B "$bdir" -DCMAKE_SYSTEM_NAME=Windows -DCMAKE_SYSTEM_PROCESSOR=x86 \
    -DCMAKE_C_COMPILER=$CC -DCMAKE_CXX_COMPILER=$CXX -DCMAKE_RC_COMPILER=$HOST-windres \
    -DCMAKE_FIND_ROOT_PATH="$PREFIX;$SYSROOT" -DCMAKE_FIND_ROOT_PATH_MODE_PROGRAM=NEVER \
    -DCMAKE_FIND_ROOT_PATH_MODE_LIBRARY=ONLY -DCMAKE_FIND_ROOT_PATH_MODE_INCLUDE=ONLY \
    -DCMAKE_INSTALL_PREFIX="$PREFIX" -DCMAKE_BUILD_TYPE=Release "$@"
  cmake --build "$bdir" -j"$JOBS"
  cmake --install "$bdir"
}

# zlib comes from Debian's libz-mingw-w64-dev; copied beside the others so one prefix serves all.
zlib() {
  [ -f "$SYSROOT/lib/libz.a" ] || { echo "$SYSROOT/lib/libz.a is missing (install libz-mingw-w64-dev)"; return 1; }
  cp -f "$SYSROOT/lib/libz.a" "$PREFIX/lib/libz.a"
  cp -f "$SYSROOT/include/zlib.h" "$SYSROOT/include/zconf.h" "$PREFIX/include/"
}

libpng() {
  local d; d=$(unpack libpng1.6)
  autotools "$d"
  make -C "$d" -j"$JOBS" install
}

libjpeg() {
  local d; d=$(unpack libjpeg-turbo)
  cmake_build "$d" -DENABLE_SHARED=OFF -DENABLE_STATIC=ON -DWITH_SIMD=ON -DWITH_TURBOJPEG=OFF \
    -DCMAKE_ASM_NASM_COMPILER=nasm
}

libtiff() {
  local d; d=$(unpack tiff)
  cmake_build "$d" -DBUILD_SHARED_LIBS=OFF -Dtiff-tools=OFF -Dtiff-tests=OFF -Dtiff-contrib=OFF \
    -Dtiff-docs=OFF -Dcxx=OFF -Djpeg=ON -Dold-jpeg=OFF -Djbig=OFF -Dlerc=OFF -Dlzma=OFF \
    -Dzstd=OFF -Dwebp=OFF -Dlibdeflate=OFF -Dpixarlog=OFF -Dzlib=ON \
    -DZLIB_LIBRARY="$PREFIX/lib/libz.a" -DZLIB_INCLUDE_DIR="$PREFIX/include" \
    -DJPEG_LIBRARY="$PREFIX/lib/libjpeg.a" -DJPEG_INCLUDE_DIR="$PREFIX/include"
}

libogg() {
  local d; d=$(unpack libogg)
  autotools "$d"
  make -C "$d" -j"$JOBS" install
}

libvorbis() {
  local d; d=$(unpack libvorbis)
  autotools "$d" --disable-examples --disable-oggtest --with-ogg="$PREFIX"
  make -C "$d/lib" -j"$JOBS" install
  make -C "$d" install-pkgconfigDATA || true
  make -C "$d/include" install
}

libtheora() {
  local d; d=$(unpack libtheora)
  autotools "$d" --disable-examples --disable-encode --disable-oggtest --disable-vorbistest \
    --disable-sdltest --with-ogg="$PREFIX"
  make -C "$d/lib" -j"$JOBS" install
  make -C "$d/include" install
}

for p in "${PACKAGES[@]}"; do step "fetch $p" fetch "$p"; done
step zlib zlib
step libpng libpng
step libjpeg-turbo libjpeg
step libtiff libtiff
step libogg libogg
step libvorbis libvorbis
step libtheora libtheora

for lib in png16 jpeg tiff ogg vorbis vorbisfile theoradec z; do
  [ -f "$PREFIX/lib/lib$lib.a" ] || { say "lib$lib.a was not built (logs: $LOGS)"; exit 1; }
done

{
  echo "# What this prefix was built from (tools/build-mingw-deps.sh); a change rebuilds it."
  echo "$wanted"
  for p in "${PACKAGES[@]}"; do echo "source $p $(cat "$WORK/$p.version")"; done
} >"$PREFIX/$RECORD_NAME"
touch "$PREFIX/$STAMP_NAME"

# CACHE/i686 moves over to the new prefix in one rename. A prefix from before this
# layout (a plain folder) is moved aside first.
if [ -d "$LINK" ] && [ ! -L "$LINK" ]; then mv "$LINK" "$CACHE/i686.old.$$"; fi
ln -sfn "builds/$id" "$CACHE/i686.new.$$"
mv -T "$CACHE/i686.new.$$" "$LINK"
# What the new prefix does not use: older prefixes, the unpacked sources, downloads of
# other versions, the one log of the older layout.
rm -rf "$CACHE/i686.old.$$" "$WORK" "$CACHE/build.log"
for d in "$CACHE"/builds/*; do [ "$d" = "$PREFIX" ] || rm -rf "$d"; done
keep=$(for p in "${PACKAGES[@]}"; do v=$(recorded "$PREFIX/$RECORD_NAME" source "$p"); echo "$SRC/${p}_${v//:/_}"; done)
for d in "$SRC"/*; do grep -qxF "$d" <<<"$keep" || rm -rf "$d"; done
rmdir "$CACHE/work" 2>/dev/null || true
say "done"
for p in "${PACKAGES[@]}"; do say "  $p $(recorded "$PREFIX/$RECORD_NAME" source "$p")"; done
