#!/usr/bin/env bash
# readme_test.sh REPO: README.ja.md keeps in step with README.md: the same sections, the
# same commands in the same order (comments after "#" aside), and every name in
# backquotes of the English text also in the Japanese one.
set -euo pipefail
repo=$1
en=$repo/README.md
ja=$repo/README.ja.md
fail() { echo "FAILED: $*"; exit 1; }

count() { grep -c '^## ' "$1"; }
[ "$(count "$en")" -eq "$(count "$ja")" ] ||
  fail "README.md has $(count "$en") sections, README.ja.md $(count "$ja")"

commands() { sed -n 's/^    \(.*\)$/\1/p' "$1" | sed 's/[[:space:]]*#.*$//; s/[[:space:]]*$//' | grep -v '^$' || true; }
if ! diff <(commands "$en") <(commands "$ja") >/tmp/readme-commands.$$; then
  cat /tmp/readme-commands.$$; rm -f /tmp/readme-commands.$$
  fail "the commands of the two READMEs differ (< English, > Japanese)"
fi
rm -f /tmp/readme-commands.$$

names() { grep -o '`[^`]*`' "$1" | sort -u; }
missing=$(comm -23 <(names "$en") <(names "$ja"))
[ -z "$missing" ] || fail "named in README.md but not in README.ja.md: $(echo $missing)"
echo "ok: README.ja.md has README.md's $(count "$en") sections, commands and names"
