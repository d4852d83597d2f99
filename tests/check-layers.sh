#!/usr/bin/env bash
# scripts/check-layers passes on the sources as they are, and fails on an include planted one floor
# too high, naming the file, the line and both floors; a folder on no floor fails it as well.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
check="$here/../scripts/check-layers"
work=$(mktemp -d)
trap 'rm -rf --one-file-system "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

cp -r "$here/../src" "$work/src"
out=$("$check" "$work" 2>&1) || fail "the sources as they are: $out"
case "$out" in *"every include runs downward"*) ;; *) fail "no verdict: $out" ;; esac

# A protocol source (the lowest floor) that includes a header of the start-up unit (the highest).
victim=$(cd "$work/src" && ls protocol/*.cpp | head -1)
header=$(basename "$(ls "$work/src/app"/*.h | head -1)")
sed -i "1a #include \"$header\"" "$work/src/$victim"
rc=0
out=$("$check" "$work" 2>&1) || rc=$?
[ "$rc" = 1 ] || fail "exit code $rc for an upward include: $out"
expected="src/$victim:2: includes $header of app (floor 1), above protocol (floor 6)"
grep -qxF "$expected" <<<"$out" || fail "expected \"$expected\" in: $out"
grep -qxF "check-layers: 1 include(s) against the floors" <<<"$out" || fail "not counted once: $out"

# Put back, a folder the floors do not name is refused.
cp "$here/../src/$victim" "$work/src/$victim"
mkdir "$work/src/elsewhere"
echo '#pragma once' >"$work/src/elsewhere/stray.h"
rc=0
out=$("$check" "$work" 2>&1) || rc=$?
[ "$rc" = 1 ] || fail "exit code $rc for a folder on no floor: $out"
grep -qxF "src/elsewhere/stray.h: the folder elsewhere is on no floor" <<<"$out" || fail "folder not named: $out"
echo "check-layers: passes on the sources, fails on $victim including $header and on a stray folder"
