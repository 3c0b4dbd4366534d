#!/usr/bin/env bash
# Makes the library's embedded pixel shaders: assembles Develop/Source/Library/Main/
# Shaders/*.psh into Direct3D 9 bytecode with the system's shader assembler (psasm, run
# under Wine), packs the bytecode into a KRA archive (version 6, members stored as they
# are, scrambled with the library's shader-archive key), compresses the archive into one
# block and writes it as a byte array to Develop/Source/Library/Main/
# KrGraphicsShaderData.cpp.
#
#   build-shaders.sh [--check] [--psasm EXE] [--krpack PROGRAM] [--wine-state DIR]
#
# --check writes nothing: it fails when the committed file does not match what the
# sources give now. Without Wine (no `wine` and no WINEPREFIX) it can only compare the
# sources' digest recorded in the file, and says so.
# psasm.exe is compiled with the MinGW cross compiler unless given. krpack is a host
# program or a krpack.exe (run under Wine); by default the host build's, built when
# missing. Outside a Wine environment (no WINEPREFIX) the commands run inside
# `tools/wine-env.sh run` (--wine-state DIR to reuse a started one).
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/../.." && pwd)
MAIN=$ROOT/Develop/Source/Library/Main
SRC=$MAIN/Shaders
OUT=$MAIN/KrGraphicsShaderData.cpp
CHECK=0
PSASM=""
KRPACK=""
STATE=""
ARGS=("$@")
while [ $# -gt 0 ]; do
  case "$1" in
    --check) CHECK=1 ;;
    --psasm) PSASM=$2; shift ;;
    --krpack) KRPACK=$2; shift ;;
    --wine-state) STATE=$2; shift ;;
    *) echo "build-shaders: unknown argument $1" >&2; exit 2 ;;
  esac
  shift
done

die() { echo "build-shaders: $*" >&2; exit 1; }

# The tools run inside a work folder: paths given relative to here are made absolute.
absolute() { case "$1" in ""|/*) printf '%s' "$1" ;; *) printf '%s/%s' "$PWD" "$1" ;; esac; }
PSASM=$(absolute "$PSASM")
KRPACK=$(absolute "$KRPACK")

# The digest of everything the archive is made from.
digest() {
  (cd "$SRC" && cat $(ls *.psh | LC_ALL=C sort)) | cat - "$ROOT/tools/shaders/build-shaders.sh" | sha256sum | cut -d' ' -f1
}
DIGEST=$(digest)

have_wine() { [ -n "${WINEPREFIX:-}" ] || command -v wine >/dev/null 2>&1; }
if [ "$CHECK" = 1 ] && ! have_wine; then
  recorded=$(sed -n 's|^// sources: \([0-9a-f]*\)$|\1|p' "$OUT")
  [ "$recorded" = "$DIGEST" ] || die "KrGraphicsShaderData.cpp is not made from the current sources (run tools/shaders/build-shaders.sh)"
  echo "build-shaders: no Wine here; the recorded digest of the sources matches (the bytecode was not rebuilt)"
  exit 0
fi

# Everything below runs inside the Wine environment (one for the whole run).
if [ -z "${WINEPREFIX:-}" ]; then
  exec "$ROOT/tools/wine-env.sh" run "${STATE:-$(mktemp -d -u /tmp/korin-shaders.XXXXXX)}" -- "$0" "${ARGS[@]}"
fi

# The key string the library opens its shader archive with by default.
KEY=$(sed -n 's|^constexpr char kDefaultShaderArchiveKey\[\] = "\(.*\)";$|\1|p' "$MAIN/KrGraphicsShader.cpp")
[ -n "$KEY" ] || die "no kDefaultShaderArchiveKey in KrGraphicsShader.cpp"

WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
mkdir -p "$WORK/set"

if [ -z "$PSASM" ]; then
  command -v i686-w64-mingw32-g++-posix >/dev/null || die "no MinGW compiler to build psasm (tools/setup-debian.sh mingw)"
  i686-w64-mingw32-g++-posix -O1 -static -o "$WORK/psasm.exe" "$ROOT/tools/shaders/psasm.cpp"
  PSASM=$WORK/psasm.exe
fi
if [ -z "$KRPACK" ]; then
  KRPACK=$ROOT/build/host/tools/krpack/krpack
  if [ ! -x "$KRPACK" ]; then
    (cd "$ROOT" && cmake --preset host >/dev/null && cmake --build --preset host --target krpack >/dev/null) ||
      die "cannot build krpack"
  fi
fi

# One job per shader: OUTPUT SOURCE DEFINITIONS.
{
  for type in 0 1 2 3 4 5 6; do
    for ach in 0 1; do
      echo "set/ps_nonetex_type${type}_ach${ach}.pso ps_nonetex.psh TYPE=$type ACH=$ach"
    done
  done
  for blend in 0 1 2 3; do
    for type in 0 1 2 3 4 5 6; do
      for ig in 0 1; do
        for ia in 0 1; do
          for ach in 0 1; do
            echo "set/ps_blend${blend}_type${type}_igcolor${ig}_igtalpha${ia}_ach${ach}.pso ps_blend.psh BLEND=$blend TYPE=$type IGCOLOR=$ig IGTALPHA=$ia ACH=$ach"
          done
        done
      done
    done
  done
  echo "set/ps_mask_blend.pso ps_mask_blend.psh"
} > "$WORK/jobs.txt"
cp "$SRC"/*.psh "$WORK/"

run_exe() {
  case "$1" in
    *.exe) WINEDEBUG=-all wine "$@" ;;
    *) "$@" ;;
  esac
}
# Work inside the folder: the jobs name their files relative to it.
(cd "$WORK" && run_exe "$PSASM" jobs.txt) >"$WORK/psasm.log" 2>&1 || { cat "$WORK/psasm.log" >&2; die "assembly failed"; }

# Fixed file times, so that the archive depends on the bytecode alone.
touch -d @946684800 "$WORK"/set/* "$WORK/set"
printf '%s\n' "$KEY" > "$WORK/key.txt"
pack() { (cd "$WORK" && run_exe "$KRPACK" "$@"); }
pack pack -v 6 --no-compress --key-file key.txt set shaders.kra >"$WORK/pack.log" 2>&1 || { cat "$WORK/pack.log" >&2; die "packing failed"; }
pack block shaders.kra shaders.krb >>"$WORK/pack.log" 2>&1 || { cat "$WORK/pack.log" >&2; die "compressing failed"; }

{
  echo "// KrGraphicsShaderData.cpp - the library's pixel shaders, made by tools/shaders/build-shaders.sh"
  echo "// from Shaders/*.psh: do not edit. A KRA archive of the bytecode (version 6, members"
  echo "// stored as they are, scrambled with the shader-archive key) in one compressed block."
  echo "// sources: $DIGEST"
  echo '#include "KrGraphicsShader.h"'
  echo
  echo "namespace Korin {"
  echo
  echo "extern const unsigned char kShaderArchiveBlock[] = {"
  od -An -v -tu1 -w16 "$WORK/shaders.krb" | sed -e 's/^ *//' -e 's/  */, /g' -e 's/^/    /' -e 's/$/,/'
  echo "};"
  echo "extern const unsigned int kShaderArchiveBlockBytes = sizeof kShaderArchiveBlock;"
  echo
  echo "}  // namespace Korin"
} > "$WORK/KrGraphicsShaderData.cpp"

if [ "$CHECK" = 1 ]; then
  cmp -s "$WORK/KrGraphicsShaderData.cpp" "$OUT" ||
    die "KrGraphicsShaderData.cpp does not match the sources (run tools/shaders/build-shaders.sh and commit it)"
  echo "build-shaders: KrGraphicsShaderData.cpp matches the sources"
else
  cp "$WORK/KrGraphicsShaderData.cpp" "$OUT"
  echo "build-shaders: wrote $OUT ($(stat -c %s "$WORK/shaders.krb") bytes of archive block, $(ls "$WORK/set" | wc -l) shaders)"
fi
