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

# The progress line: only on a terminal, redrawn in place and erased at the end, with
# the summary on a line of its own; nothing of it when standard error is a file. It is
# asked to show at once (KRPACK_PROGRESS_AFTER_MS=0) so that a small folder shows it.
export KRPACK_PROGRESS_AFTER_MS=0
rm -f "$work/p.kra"
"$krpack" pack "$work/src" "$work/p.kra" > "$work/p.out" 2> "$work/p.err" || fail "pack with progress asked for"
[ -s "$work/p.err" ] && fail "not a terminal, yet something went to standard error: $(od -c "$work/p.err" | head -n 3)"
grep -q $'\r' "$work/p.out" && fail "not a terminal, yet the output holds a carriage return"
grep -qx '4 files, [0-9]* bytes, version 6' "$work/p.out" || fail "pack summary: $(cat "$work/p.out")"
rm -rf "$work/p.kra" "$work/pout"
on_terminal() { script -qfec "$(printf '%q ' "$@")" /dev/null | tr -d '\n'; }
got=$(on_terminal "$krpack" pack "$work/src" "$work/p.kra")
for want in 'reading: ' 'packing: 4/4 files, ' '(100%)'; do
  grep -qF -- "$want" <<<"$got" || fail "on a terminal, packing shows no '$want' in: $(od -c <<<"$got" | head -n 5)"
done
# The summary follows the erased line: spaces, a carriage return, then the summary.
grep -qE $'\r +\r4 files, [0-9]+ bytes, version 6' <<<"$got" || fail "on a terminal, the line is not erased before the summary"
got=$(on_terminal "$krpack" extract "$work/p.kra" "$work/pout")
grep -qF 'extracting: 4/4 files, ' <<<"$got" || fail "on a terminal, extracting shows no progress: $got"
diff -r "$work/src" "$work/pout" > /dev/null || fail "extracted with progress, the tree differs"
got=$(on_terminal "$krpack" test "$work/p.kra")
grep -qE $'testing: 4/4 files, .*\r +\r4 files, 0 damaged' <<<"$got" || fail "on a terminal, testing: $got"
unset KRPACK_PROGRESS_AFTER_MS
# Quick work shows nothing even on a terminal.
got=$(on_terminal "$krpack" test "$work/p.kra")
[ "$got" = $'4 files, 0 damaged\r' ] || fail "a quick test showed more than its summary: $(od -c <<<"$got" | head -n 3)"

# Usage errors.
"$krpack" pack -v 7 "$work/src" "$work/b.kra" > /dev/null 2>&1 && fail "version 7 accepted"
"$krpack" frobnicate > /dev/null 2>&1 && fail "an unknown command accepted"

if [ "$failures" -eq 0 ]; then echo "krpack: all checks passed"; exit 0; fi
echo "krpack: $failures checks failed"
exit 1
