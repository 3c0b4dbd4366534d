#!/usr/bin/env bash
# Makes the API reference of Korin.h with Doxygen (Debian's doxygen; tools/setup-debian.sh
# docs installs it):
#
#   tools/make-docs.sh [OUTPUT_DIR]     OUTPUT_DIR/html/index.html (default: build/docs)
#
# Fails, listing them, when Doxygen finds a public declaration without its comment or a
# comment it cannot read.
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
out=${1:-$repo/build/docs}
mkdir -p "$out"
out=$(cd "$out" && pwd)
command -v doxygen >/dev/null || { echo "make-docs: doxygen is missing (tools/setup-debian.sh docs)" >&2; exit 1; }
version=$(sed -n 's/^project(Korin VERSION \([0-9.]*\).*/\1/p' "$repo/CMakeLists.txt")
cd "$repo"
rm -rf "$out/html"
: >"$out/warnings.txt"
KORIN_DOCS_OUT=$out KORIN_VERSION=$version doxygen docs/Doxyfile
if [ -s "$out/warnings.txt" ]; then
  echo "make-docs: $(wc -l <"$out/warnings.txt") warnings (every public declaration needs its comment):" >&2
  sed "s|^$repo/||" "$out/warnings.txt" >&2
  exit 1
fi
echo "make-docs: $out/html/index.html"
