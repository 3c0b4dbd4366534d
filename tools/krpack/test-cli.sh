#!/usr/bin/env bash
# krpack end to end on the host: packs a folder in every version with no key, a key
# from a file, a key from the environment and the fallback key; tests, lists and
# extracts it back and compares; refuses a wrong key, unsafe stored names and files
# that already exist.
#   test-cli.sh KRPACK UNSAFE_ARCHIVE
set -uo pipefail
krpack=$1 unsafe=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

mkdir -p "$work/src/CHAR" "$work/src/EMPTY"
printf 'hello' > "$work/src/Player.bmp"
seq 1 5000 > "$work/src/CHAR/a.txt"
: > "$work/src/zero"
printf 'a name whose first character ends in 0x5C' > "$work/src/表示.txt"
printf 'my secret\nnot part of the key\n' > "$work/key"

for v in 1 2 3 4 5 6; do
  for mode in none file env fallback; do
    opts=(-v "$v")
    env=()
    case $mode in
      file) opts+=(--key-file "$work/key") ;;
      env) env=(KRPACK_KEY=other-secret) ;;
      fallback) opts+=(--fallback-key) ;;
    esac
    a="$work/a.kra"
    rm -rf "$work/out" "$a"
    env "${env[@]}" "$krpack" pack "${opts[@]}" "$work/src" "$a" > /dev/null || { fail "pack v$v $mode"; continue; }
    read_opts=()
    [ "$mode" = file ] && read_opts=(--key-file "$work/key")
    env "${env[@]}" "$krpack" test "${read_opts[@]}" "$a" > /dev/null || fail "test v$v $mode"
    env "${env[@]}" "$krpack" list "${read_opts[@]}" "$a" | grep ' 表示.txt$' >/dev/null || fail "list v$v $mode"
    env "${env[@]}" "$krpack" extract "${read_opts[@]}" "$a" "$work/out" || fail "extract v$v $mode"
    diff -r "$work/src" "$work/out" > /dev/null || fail "extracted tree differs v$v $mode"
    if [ "$mode" = file ] || [ "$mode" = env ]; then
      "$krpack" test "$a" > /dev/null 2>&1 && fail "v$v $mode opens without its key"
    fi
  done
done

# Extracting again replaces nothing.
before=$(cat "$work/out/Player.bmp")
printf 'changed' > "$work/out/Player.bmp"
"$krpack" extract "$work/a.kra" "$work/out" > /dev/null 2>&1 && fail "a second extraction over existing files succeeded"
[ "$(cat "$work/out/Player.bmp")" = changed ] || fail "an existing file was replaced"
[ "$before" = hello ] || fail "the first extraction wrote the wrong bytes"

# Names that would leave the target folder are not written.
mkdir "$work/x"
"$krpack" extract "$unsafe" "$work/x/out" > "$work/unsafe.log" 2>&1 && fail "unsafe names extracted without complaint"
[ -e "$work/x/escape.txt" ] && fail "a name escaped the target folder"
[ -e "$work/x/out/C:evil.txt" ] && fail "a name with a drive was written"
grep -q 'not safe' "$work/unsafe.log" || fail "unsafe names were not reported"
[ -e "$work/x/out/CHAR/b.txt" ] || fail "the safe members of the unsafe archive were not written"

# Usage errors.
"$krpack" pack -v 7 "$work/src" "$work/b.kra" > /dev/null 2>&1 && fail "version 7 accepted"
"$krpack" frobnicate > /dev/null 2>&1 && fail "an unknown command accepted"

if [ "$failures" -eq 0 ]; then echo "krpack: all checks passed"; exit 0; fi
echo "krpack: $failures checks failed"
exit 1
