#!/usr/bin/env bash
# scripts/build on a build/ that another user made (a `sudo scripts/run` before): one line that says
# what to do, status 2, and nothing configured or installed.
# Usage: test_build_of_another_user.sh SOURCE_DIR
# As root the script runs as the user nobody on a build/ of root's; as any other user on a build/ whose
# CMake cache it may not write (what a build/ of root's is to it).
set -euo pipefail
unset LD_PRELOAD
source_dir=$1
work=$(mktemp -d)
trap 'chmod -R u+w "$work"; rm -rf "$work"' EXIT
chmod 755 "$work"
mkdir -p "$work/tree/scripts" "$work/tree/build"
cp "$source_dir/scripts/build" "$work/tree/scripts/"
# Were the check missing, scripts/build would go on to these; they leave a mark instead.
printf '#!/bin/sh\ntouch "%s/deps-ran"\n' "$work" >"$work/tree/scripts/deps"
chmod 755 "$work/tree/scripts/build" "$work/tree/scripts/deps"
: >"$work/tree/build/CMakeCache.txt"

as_user=()
if [ "$(id -u)" -eq 0 ]; then
  as_user=(setpriv --reuid=nobody --regid=nogroup --clear-groups)
else
  chmod a-w "$work/tree/build/CMakeCache.txt" "$work/tree/build"
fi
status=0
"${as_user[@]}" env -i PATH=/usr/local/bin:/usr/bin:/bin bash "$work/tree/scripts/build" >"$work/out" 2>"$work/err" </dev/null ||
  status=$?

fail() { echo "FAIL: $*"; echo "--- stdout"; cat "$work/out"; echo "--- stderr"; cat "$work/err"; exit 1; }
[ "$status" -eq 2 ] || fail "status $status, expected 2"
[ ! -e "$work/deps-ran" ] || fail "went on to install packages"
[ ! -s "$work/out" ] || fail "wrote to standard output"
[ "$(wc -l <"$work/err")" -eq 1 ] || fail "not one line"
grep -q '^build/ belongs to .*, not to you: remove it (sudo rm -rf build) and run this again as yourself$' "$work/err" ||
  fail "unexpected message"
echo "scripts/build on another user's build/: $(cat "$work/err")"
