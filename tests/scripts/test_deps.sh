#!/usr/bin/env bash
# scripts/deps as a user without root and without sudo, asked for a package that no machine has: it
# installs nothing, names the package and the command to run as root, and ends with status 2.
# Usage: test_deps.sh SOURCE_DIR
# As root the script runs as the user nobody; as any other user as that user. Either way sudo is kept
# out of its PATH, so nothing can be installed even where sudo exists.
set -euo pipefail
# Only the host's own tools run here: no sanitizer runtime that the suite may preload (scripts/test-asan).
unset LD_PRELOAD
source_dir=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
chmod 755 "$work"

absent=board-monitors-no-such-package
printf '# a list for this test\nbash   # installed everywhere\n%s\n' "$absent" >"$work/packages.txt"
# The user nobody may not reach the source tree (a clone under /root, say), so it runs a copy.
cp "$source_dir/scripts/deps" "$work/deps"
chmod 755 "$work/deps"

# Only the commands scripts/deps uses.
mkdir "$work/bin"
for tool in bash cat dirname dpkg-query id sed sort tr; do
  ln -s "$(command -v "$tool")" "$work/bin/$tool"
done

as_user=()
[ "$(id -u)" -ne 0 ] || as_user=(setpriv --reuid=nobody --regid=nogroup --clear-groups)
status=0
"${as_user[@]}" env -i PATH="$work/bin" BOARD_PACKAGE_LIST="$work/packages.txt" \
  bash "$work/deps" >"$work/out" 2>"$work/err" </dev/null || status=$?

fail() { echo "FAIL: $*"; echo "--- stdout"; cat "$work/out"; echo "--- stderr"; cat "$work/err"; exit 1; }
[ "$status" -eq 2 ] || fail "status $status, expected 2"
[ ! -s "$work/out" ] || fail "wrote to standard output"
expected="Missing Debian packages: $absent
Install them as root, then run this command again as yourself:
  apt-get update && apt-get install --no-install-recommends $absent"
[ "$(cat "$work/err")" = "$expected" ] || fail "unexpected message"
echo "scripts/deps without root and sudo: status 2, the missing package and the root command named"
