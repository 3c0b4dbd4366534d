#!/usr/bin/env bash
# The MinGW dependency build's bookkeeping, with stand-ins for apt, dpkg-source, make
# and cmake on PATH (no compiler runs): which source versions it takes and records, when
# it builds again, and what a failed step shows.
#
#   mingw_deps_test.sh [BUILD_MINGW_DEPS_SH]
set -uo pipefail
script=${1:-$(cd "$(dirname "$0")/../.." && pwd)/tools/build-mingw-deps.sh}
tmp=$(mktemp -d "${TMPDIR:-/tmp}/mingw-deps-test.XXXXXX")
trap '[ -n "${KEEP:-}" ] || rm -rf "$tmp"' EXIT

fake=$tmp/fake
mkdir -p "$fake/bin" "$tmp/sysroot/lib" "$tmp/sysroot/include"
touch "$tmp/sysroot/lib/libz.a" "$tmp/sysroot/include/zlib.h" "$tmp/sysroot/include/zconf.h"

# apt-cache showsrc: the versions listed in FAKE/versions ("package version" lines).
cat >"$fake/bin/apt-cache" <<'SH'
#!/usr/bin/env bash
[ "$1" = showsrc ] || exit 1
awk -v p="$2" '$1 == p { print "Package: " p; print "Version: " $2; print "" }' "$FAKE/versions"
SH
# apt-get source --download-only -qq PKG=VERSION: fails for the ones in FAKE/missing.
cat >"$fake/bin/apt-get" <<'SH'
#!/usr/bin/env bash
want=${*: -1}
echo "$want" >>"$FAKE/downloads"
if grep -qxF "$want" "$FAKE/missing" 2>/dev/null; then echo "E: 404  Not Found"; exit 100; fi
touch "${want%%=*}_${want#*=}.dsc"
SH
# dpkg-source -x DSC DEST: a source tree whose configure and make "install" the
# package's libraries as empty files.
cat >"$fake/bin/dpkg-source" <<'SH'
#!/usr/bin/env bash
dsc=$2 dest=$3 pkg=$(basename "$2"); pkg=${pkg%%_*}
mkdir -p "$dest"
case "$pkg" in
  libpng1.6) libs="png16" ;; libjpeg-turbo) libs="jpeg" ;; tiff) libs="tiff" ;;
  libogg) libs="ogg" ;; libvorbis) libs="vorbis vorbisfile" ;; libtheora) libs="theoradec" ;;
esac
echo "$libs" >"$dest/.libs"
cat >"$dest/configure" <<CONF
#!/usr/bin/env bash
echo "checking for $pkg... yes"
if [ "\${FAKE_FAIL:-}" = $pkg ]; then
  echo "checking whether the C compiler works... no"
  echo "configure: error: C compiler cannot create executables"
  exit 77
fi
for a in "\$@"; do case "\$a" in --prefix=*) echo "\${a#--prefix=}" >.prefix ;; esac; done
CONF
chmod +x "$dest/configure"
SH
cat >"$fake/bin/make" <<'SH'
#!/usr/bin/env bash
dir=.
while [ $# -gt 0 ]; do case "$1" in -C) dir=$2; shift ;; esac; shift; done
[ -f "$dir/.prefix" ] || dir=$(dirname "$dir")
for l in $(cat "$dir/.libs"); do touch "$(cat "$dir/.prefix")/lib/lib$l.a"; done
SH
cat >"$fake/bin/cmake" <<'SH'
#!/usr/bin/env bash
case "$1" in
  -S) src=$2 bdir=$4; mkdir -p "$bdir"; cp "$src/.libs" "$bdir/"
      for a in "$@"; do case "$a" in -DCMAKE_INSTALL_PREFIX=*) echo "${a#*=}" >"$bdir/.prefix" ;; esac; done ;;
  --install) for l in $(cat "$2/.libs"); do touch "$(cat "$2/.prefix")/lib/lib$l.a"; done ;;
esac
SH
# dpkg-query -W -f=... PKG: the toolchain versions in FAKE/toolchain, else 1.0-1.
cat >"$fake/bin/dpkg-query" <<'SH'
#!/usr/bin/env bash
v=$(awk -v p="${*: -1}" '$1 == p { print $2 }' "$FAKE/toolchain" 2>/dev/null)
printf '%s' "${v:-1.0-1}"
SH
chmod +x "$fake/bin"/*
export FAKE=$fake PATH=$fake/bin:$PATH KORIN_MINGW_SYSROOT=$tmp/sysroot KORIN_JOBS=2

failures=0
fail() { echo "FAILED: $*"; failures=$((failures + 1)); }
begin() { failures_before=$failures; }
passed() { [ "$failures" -ne "$failures_before" ] || echo "ok: $*"; }

# The mirror's state at the start of each case: libpng's newest security version is
# listed but its files are gone; libjpeg-turbo's epoch makes the smaller-looking version
# the newest.
reset_mirror() {
  cat >"$fake/versions" <<V
libpng1.6 1.6.39-2+deb12u5
libpng1.6 1.6.39-2+deb12u6
libjpeg-turbo 8d-1
libjpeg-turbo 1:2.1.5-2
tiff 4.5.0-6+deb12u4
libogg 1.3.5-3
libvorbis 1.3.7-1
libtheora 1.1.1+dfsg.1-16.1+deb12u1
V
  echo "libpng1.6=1.6.39-2+deb12u6" >"$fake/missing"
  : >"$fake/toolchain"
  rm -f "$fake/downloads"
}
built() { awk -v p="$2" '$1 == "source" && $2 == p { print $3 }' "$1/i686/sources.txt" 2>/dev/null; }

# ---- a first build: the newest version that downloads, recorded; then nothing to do
begin; reset_mirror
cache=$tmp/first
cp "$script" "$tmp/build.sh"
out=$("$tmp/build.sh" "$cache" 2>&1) || fail "first build failed: $out"
[ -f "$cache/i686/.complete-v2" ] || fail "first build: no stamp in $cache/i686"
[ -f "$cache/i686/lib/libvorbisfile.a" ] || fail "first build: libvorbisfile.a is not in the prefix"
[ "$(built "$cache" libpng1.6)" = 1.6.39-2+deb12u5 ] ||
  fail "first build: libpng recorded as '$(built "$cache" libpng1.6)', expected the version that downloaded"
[ "$(built "$cache" libjpeg-turbo)" = 1:2.1.5-2 ] ||
  fail "first build: libjpeg-turbo recorded as '$(built "$cache" libjpeg-turbo)', expected the version with the epoch"
"$tmp/build.sh" --check "$cache" >/dev/null 2>&1 || fail "first build: --check does not find it up to date"
rm -f "$fake/downloads"
"$tmp/build.sh" "$cache" >/dev/null 2>&1 || fail "second run failed"
[ ! -f "$fake/downloads" ] || fail "second run downloaded again: $(cat "$fake/downloads")"
passed "a first build records the versions it took, and a second run does nothing"

# ---- what makes it build again
#   change                               | builds again | --check says
changes=(
  "a new Debian version of libvorbis     | yes          | newest libvorbis: 1.3.7-1 -> 1.3.7-2"
  "a change of the steps                 | yes          | recipe build-mingw-deps.sh"
  "a reworded comment                    | no           | -"
  "a new version of the MinGW headers    | yes          | toolchain mingw-w64-i686-dev: 1.0-1 -> 11.0.0-1"
  "libpng's missing version still listed | no           | -"
)
for row in "${changes[@]}"; do
  IFS='|' read -r change again says <<<"$row"
  change=$(echo $change) again=$(echo $again) says=$(echo $says)
  begin; reset_mirror
  cache=$tmp/case-$RANDOM
  cp "$script" "$tmp/build.sh"
  "$tmp/build.sh" "$cache" >/dev/null 2>&1 || { fail "$change: the first build failed"; continue; }
  before=$(readlink "$cache/i686")
  case "$change" in
    *libvorbis*) echo "libvorbis 1.3.7-2" >>"$fake/versions" ;;
    *steps*) echo ': one more step' >>"$tmp/build.sh" ;;
    *comment*) sed -i '2s/$/ (reworded)/' "$tmp/build.sh" ;;
    *headers*) echo "mingw-w64-i686-dev 11.0.0-1" >"$fake/toolchain" ;;
  esac
  out=$("$tmp/build.sh" --check "$cache" 2>&1); rc=$?
  if [ "$again" = yes ]; then
    [ "$rc" -eq 1 ] || fail "$change: --check says up to date"
    grep -qF "$says" <<<"$out" || fail "$change: --check does not say '$says': $out"
  else
    [ "$rc" -eq 0 ] || fail "$change: --check says out of date: $out"
  fi
  out=$("$tmp/build.sh" "$cache" 2>&1) || fail "$change: the run failed: $out"
  after=$(readlink "$cache/i686")
  if [ "$again" = yes ]; then
    [ "$after" != "$before" ] || fail "$change: not built again"
    [ -f "$cache/i686/.complete-v2" ] || fail "$change: the new prefix has no stamp"
    [ ! -e "$cache/$before" ] || fail "$change: the old prefix $before was left behind"
  else
    [ "$after" = "$before" ] || fail "$change: built again: $out"
  fi
  case "$change" in
    *libvorbis*)
      [ "$(built "$cache" libvorbis)" = 1.3.7-2 ] || fail "$change: recorded libvorbis $(built "$cache" libvorbis)"
      [ ! -e "$cache/src/libvorbis_1.3.7-1" ] || fail "$change: the old libvorbis download was left behind" ;;
  esac
  passed "$change: $([ "$again" = yes ] && echo "builds again" || echo "keeps the cache")"
done

# ---- a failing step: named, with the end of its log; the cache in use stays
begin; reset_mirror
cache=$tmp/failing
cp "$script" "$tmp/build.sh"
"$tmp/build.sh" "$cache" >/dev/null 2>&1 || fail "failing step: the first build failed"
before=$(readlink "$cache/i686")
echo "libogg 1.3.5-4" >>"$fake/versions"
out=$(FAKE_FAIL=libogg "$tmp/build.sh" "$cache" 2>&1); rc=$?
[ "$rc" -ne 0 ] || fail "failing step: reported success"
grep -q "step 'libogg' failed" <<<"$out" || fail "failing step: the step is not named: $out"
grep -q "configure: error: C compiler cannot create executables" <<<"$out" ||
  fail "failing step: the end of the step's log is not shown: $out"
grep -q "failed (exit 77): ./configure" <<<"$out" || fail "failing step: the failing command is not shown: $out"
[ "$(readlink "$cache/i686")" = "$before" ] && [ -f "$cache/i686/.complete-v2" ] ||
  fail "failing step: the complete cache was not kept in use"
[ "$(built "$cache" libogg)" = 1.3.5-3 ] || fail "failing step: the record of the cache in use changed"
out=$("$tmp/build.sh" "$cache" 2>&1) || fail "failing step: the build after the fault failed: $out"
[ "$(built "$cache" libogg)" = 1.3.5-4 ] || fail "failing step: the next run did not build the new version"
passed "a failing step is named with the end of its log, and the cache in use is kept"

# ---- apt knows no source versions (no deb-src lines)
begin; reset_mirror
cache=$tmp/nosrc
cp "$script" "$tmp/build.sh"
"$tmp/build.sh" "$cache" >/dev/null 2>&1 || fail "no deb-src: the first build failed"
: >"$fake/versions"
out=$("$tmp/build.sh" "$cache" 2>&1) || fail "no deb-src: a complete cache was not kept: $out"
out=$("$tmp/build.sh" "$tmp/nosrc-empty" 2>&1) && fail "no deb-src: building without sources reported success"
grep -q "deb-src" <<<"$out" || fail "no deb-src: the message does not point at the source lists: $out"
passed "without source lists a complete cache is kept, and an empty one fails with a hint"

# ---- a prefix of the older layout (a plain folder with the stamp, no record)
begin; reset_mirror
cache=$tmp/older
mkdir -p "$cache/i686/lib" && touch "$cache/i686/.complete-v2" "$cache/i686/lib/libold.a"
cp "$script" "$tmp/build.sh"
out=$("$tmp/build.sh" "$cache" 2>&1) || fail "older layout: the build failed: $out"
grep -q "no record of what the cache was built from" <<<"$out" || fail "older layout: no reason given: $out"
[ -L "$cache/i686" ] && [ ! -e "$cache/i686/lib/libold.a" ] || fail "older layout: the old folder is still in use"
passed "a prefix without a record is built again"

[ "$failures" -eq 0 ] || { echo "$failures failure(s)"; exit 1; }
echo "all mingw-deps checks passed"
