#!/usr/bin/env bash
# The README's i2c-tools examples as a plain user with Debian's default PATH, which has no sbin
# directory: boardsim finds i2cdetect in /usr/sbin as sudo's secure_path would, and it shows both chips.
# Usage: test_plain_user_path.sh BUILD_DIR   (status 77: skipped, without i2c-tools)
set -euo pipefail
# A sanitizer runtime that the suite may preload (scripts/test-asan) is for boardsim alone, which needs it
# first in LD_PRELOAD when it is sanitized; the host's tools here run without it.
sanitizer_runtime=${LD_PRELOAD:-}
unset LD_PRELOAD
build_dir=$1
[ -x /usr/sbin/i2cdetect ] || { echo "i2c-tools is not installed"; exit 77; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
status=0
env -i PATH=/usr/local/bin:/usr/bin:/bin HOME="$work" ${sanitizer_runtime:+LD_PRELOAD="$sanitizer_runtime"} \
  "$build_dir/bin/boardsim" --state "$work/state" --reset \
  -- i2cdetect -y 1 >"$work/out" 2>"$work/err" </dev/null || status=$?
fail() { echo "FAIL: $*"; echo "--- stdout"; cat "$work/out"; echo "--- stderr"; cat "$work/err"; exit 1; }
[ "$status" -eq 0 ] || fail "status $status"
grep -q '^40: .* 48 ' "$work/out" && grep -q '^60: .* 68 ' "$work/out" || fail "i2cdetect shows no 48 and 68"
echo "boardsim -- i2cdetect -y 1 with PATH=/usr/local/bin:/usr/bin:/bin: both chips shown"
