#!/usr/bin/env bash
# install_test.sh BUILD_DIR PREFIX: installs the build into PREFIX (emptied first) and
# checks what a user gets: the header, the library with the codec libraries, the CMake
# package with its toolchain file, krpack, and a pkg-config file whose flags link a game.
set -euo pipefail
build=$1
prefix=$2
fail() { echo "FAILED: $*"; exit 1; }

rm -rf "$prefix"
cmake --install "$build" --prefix "$prefix" >/dev/null

for f in include/Korin.h lib/libKorin.a bin/krpack.exe \
         lib/cmake/Korin/KorinConfig.cmake lib/cmake/Korin/KorinConfigVersion.cmake \
         lib/cmake/Korin/mingw-i686.cmake lib/pkgconfig/korin.pc \
         lib/libpng16.a lib/libtiff.a lib/libjpeg.a lib/libvorbisfile.a lib/libvorbis.a \
         lib/libtheoradec.a lib/libogg.a lib/libz.a; do
  [ -f "$prefix/$f" ] || fail "$f is not installed"
done
# Only the public header: a game includes Korin.h and nothing of the library's inside.
[ "$(ls "$prefix/include")" = Korin.h ] || fail "include/ holds more than Korin.h: $(ls "$prefix/include")"
echo "ok: the header, libKorin.a and its codec libraries, the CMake package, krpack"

# The package's target carries everything a game links, in link order.
want="png16 tiff jpeg vorbisfile vorbis theoradec ogg z user32 gdi32 uuid"
libs=$(echo $(PKG_CONFIG_LIBDIR=$prefix/lib/pkgconfig pkg-config --libs korin))
got=$(tr ' ' '\n' <<<"$libs" | sed -n 's/^-l//p' | grep -v '^Korin$' | paste -sd ' ')
[ "$got" = "$want" ] || fail "pkg-config --libs korin gives '$got', wanted '$want'"
cflags=$(echo $(PKG_CONFIG_LIBDIR=$prefix/lib/pkgconfig pkg-config --cflags korin))
[ "$(readlink -f "${cflags#-I}")" = "$(readlink -f "$prefix/include")" ] || fail "pkg-config --cflags korin gives '$cflags'"
# The prefix may move: the file finds its folders from where it is.
mv "$prefix" "$prefix.moved"
moved=$(echo $(PKG_CONFIG_LIBDIR=$prefix.moved/lib/pkgconfig pkg-config --cflags korin))
moved_include=$(readlink -f "${moved#-I}")
want_include=$(readlink -f "$prefix.moved/include")
mv "$prefix.moved" "$prefix"
[ "$moved_include" = "$want_include" ] || fail "after a move, pkg-config --cflags korin gives '$moved'"

# A game built with nothing but those flags.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cat >"$work/game.cpp" <<'CPP'
#include <windows.h>
#include "Korin.h"
int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
    Korin::ChangeWindowMode(TRUE);
    if (Korin::LibraryStartup() != 0) return 1;
    const int h = Korin::CreateDrawTargetImage(16, 16);
    Korin::DeleteHandle(h);
    Korin::LibraryShutdown();
    return 0;
}
CPP
# shellcheck disable=SC2086
i686-w64-mingw32-g++-posix -std=c++17 -mwindows -o "$work/game.exe" "$work/game.cpp" $cflags $libs ||
  fail "a game does not build with pkg-config's flags"
# One .exe: no MinGW runtime DLLs needed beside it.
dlls=$(i686-w64-mingw32-objdump -p "$work/game.exe" | sed -n 's/^\s*DLL Name: //p' | tr 'A-Z' 'a-z' | sort | paste -sd ' ')
for d in $dlls; do
  case "$d" in kernel32.dll | user32.dll | gdi32.dll | msvcrt.dll | advapi32.dll) ;;
    *) fail "the game needs $d (imports: $dlls)" ;; esac
done
echo "ok: pkg-config gives '$want' and a game built with its flags needs only system DLLs ($dlls)"
