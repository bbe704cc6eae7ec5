#!/usr/bin/env bash
# scripts/build and scripts/package on a build directory that another user made (a `sudo scripts/run`
# before): one line that says what to do, status 2, and nothing configured, installed or built.
# Usage: test_build_of_another_user.sh SOURCE_DIR
# As root the scripts run as the user nobody on a build directory of root's; as any other user on one
# whose CMake cache it may not write (what a build/ of root's is to it).
set -euo pipefail
# Only the host's own tools run here: no sanitizer runtime that the suite may preload (scripts/test-asan),
# not even in this shell, whose leak check would report bash's own memory at exit.
[ -z "${LD_PRELOAD:-}" ] || exec env -u LD_PRELOAD bash "$0" "$@"
source_dir=$1
work=$(mktemp -d)
trap 'chmod -R u+w "$work"; rm -rf "$work"' EXIT
chmod 755 "$work"

# Script and its arguments, the directory of another user's that it writes into.
cases=(
  "scripts/build|build"
  "scripts/package|build"
  "scripts/package armhf|build-armhf"
)
failed=0
for case in "${cases[@]}"; do
  IFS='|' read -r command top <<<"$case"
  tree=$work/tree
  rm -rf "$tree" "$work/deps-ran"
  mkdir -p "$tree/scripts" "$tree/$top"
  cp "$source_dir/scripts/build" "$source_dir/scripts/package" "$source_dir/scripts/own-build-dir.sh" "$tree/scripts/"
  # Were the check missing, the script would go on to these; they leave a mark instead.
  printf '#!/bin/sh\ntouch "%s/deps-ran"\n' "$work" >"$tree/scripts/deps"
  chmod 755 "$tree/scripts/build" "$tree/scripts/package" "$tree/scripts/deps"
  : >"$tree/$top/CMakeCache.txt"
  chmod -R a+rX "$work"
  as_user=()
  if [ "$(id -u)" -eq 0 ]; then
    as_user=(setpriv --reuid=nobody --regid=nogroup --clear-groups)
  else
    chmod a-w "$tree/$top/CMakeCache.txt" "$tree/$top"
  fi
  read -r -a words <<<"$command"
  status=0
  "${as_user[@]}" env -i PATH=/usr/local/bin:/usr/bin:/bin bash "$tree/${words[0]}" "${words[@]:1}" \
    >"$work/out" 2>"$work/err" </dev/null || status=$?

  problem=
  if [ "$status" -ne 2 ]; then problem="status $status, expected 2"
  elif [ -e "$work/deps-ran" ]; then problem="went on to install packages"
  elif [ -s "$work/out" ]; then problem="wrote to standard output"
  elif [ "$(wc -l <"$work/err")" -ne 1 ]; then problem="not one line"
  elif ! grep -q "^$top/ belongs to .*, not to you: remove it (sudo rm -rf $top) and run this again as yourself\$" "$work/err"; then
    problem="unexpected message"
  fi
  if [ -n "$problem" ]; then
    echo "FAIL: $command on another user's $top/: $problem"; echo "--- stdout"; cat "$work/out"; echo "--- stderr"; cat "$work/err"
    failed=1
  else
    echo "$command on another user's $top/: $(cat "$work/err")"
  fi
  chmod -R u+w "$tree"
done
exit "$failed"
