#!/usr/bin/env bash
# scripts/deps for a user who is not root, on a tree whose lists and debian/control each name a package
# that no machine has, with a fake sudo and a fake apt-get on PATH that log how they are called:
#   no sudo                              installs nothing, names the packages and the root command, status 2
#   sudo needs a password, no terminal   asks sudo only with -n, then as above
#   sudo refuses on a terminal           (a user not in sudoers) as above, after sudo's own refusal
#   sudo -n works                        apt-get through sudo: update, the list's package, build-dep
#   no sudo, no dpkg-dev yet             the build dependencies named as a whole, the same command
# Usage: test_deps.sh SOURCE_DIR
# As root the script runs as the user nobody; as any other user as that user.
set -euo pipefail
# Only the host's own tools run here: no sanitizer runtime that the suite may preload (scripts/test-asan),
# not even in this shell, whose leak check would report bash's own memory at exit.
[ -z "${LD_PRELOAD:-}" ] || exec env -u LD_PRELOAD bash "$0" "$@"
source_dir=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
chmod 755 "$work"

# The tree: scripts/deps as it is, a list and a debian/control of this test's. The user nobody may not
# reach the source tree (a clone under /root, say), so it runs a copy.
tree="$work/board tree"
mkdir -p "$tree/scripts" "$tree/debian"
cp "$source_dir/scripts/deps" "$source_dir/scripts/as-root.sh" "$tree/scripts/"
printf '# a list for this test\nbash   # installed everywhere\nboard-monitors-no-such-tool\n' >"$tree/scripts/packages.txt"
printf 'Source: fixture\nBuild-Depends:\n bash,\n board-monitors-no-such-package (>= 1.0),\n\nPackage: fixture\nArchitecture: any\nDescription: fixture\n fixture\n' \
  >"$tree/debian/control"
chmod -R a+rX "$work"

# PATH: every command of this machine but sudo and apt-get, which the test brings its own of.
mkdir "$work/host"
for tool in /usr/bin/* /bin/*; do
  case ${tool##*/} in sudo | apt-get) ;; *) [ -e "$work/host/${tool##*/}" ] || ln -s "$tool" "$work/host/" ;; esac
done
# A machine without dpkg-dev yet, whose dpkg-checkbuilddeps would tell what of Build-Depends is missing.
mkdir "$work/host-without-dpkg-dev"
cp -P "$work"/host/* "$work/host-without-dpkg-dev/"
rm "$work/host-without-dpkg-dev/dpkg-checkbuilddeps"
log=$work/log
for host in host host-without-dpkg-dev; do
  printf '#!/bin/sh\necho "apt-get $*" >>"%s"\n' "$log" >"$work/$host/apt-get"
  chmod 755 "$work/$host/apt-get"
done

# fake_sudo DIR MODE: a sudo in DIR that logs its arguments and, by MODE, lets in (works), or wants a
# password (password) that it asks for only on a terminal, where it then refuses the user.
fake_sudo() {
  mkdir -p "$1"
  cat >"$1/sudo" <<SUDO
#!/bin/sh
echo "sudo \$*" >>"$log"
if [ "$2" = works ]; then
  [ "\$1" != -n ] || shift
  exec "\$@"
fi
[ "\$1" != -n ] || { echo "sudo: a password is required" >&2; exit 1; }
echo "nobody is not in the sudoers file." >&2
exit 1
SUDO
  chmod 755 "$1/sudo"
}
fake_sudo "$work/works" works
fake_sudo "$work/password" password
mkdir "$work/none"

as_user=()
[ "$(id -u)" -ne 0 ] || as_user=(setpriv --reuid=nobody --regid=nogroup --clear-groups)
quoted_tree=$(printf '%q' "$tree")
refusal="Missing Debian packages: board-monitors-no-such-tool board-monitors-no-such-package
Install them as root, then run this command again as yourself:
  apt-get update && apt-get install --no-install-recommends board-monitors-no-such-tool && apt-get build-dep --no-install-recommends $quoted_tree"
# Each apt-get call as sudo logs it, then as the fake apt-get that sudo runs logs it.
installed=
for call in "update -qq" "install -y -qq --no-install-recommends board-monitors-no-such-tool" \
  "-y -qq build-dep --no-install-recommends $tree"; do
  installed+="sudo env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 $call
apt-get -o DPkg::Lock::Timeout=600 $call
"
done

# Case, sudo directory, the machine's commands, terminal (script(1) gives one; setsid takes any away),
# expected status, expected sudo calls and apt-get calls (the log), expected end of standard error.
cases=(
  "no sudo|none|host|no|2||$refusal"
  "sudo needs a password, no terminal|password|host|no|2|sudo -n true|$refusal"
  "sudo refuses on a terminal|password|host|yes|2|sudo -n true
sudo -v|$refusal"
  "sudo -n works|works|host|no|0|sudo -n true
${installed%$'\n'}|"
  "no sudo, no dpkg-dev yet|none|host-without-dpkg-dev|no|2||Missing Debian packages: board-monitors-no-such-tool, and the build dependencies in debian/control
${refusal#*$'\n'}"
)
failed=0
for case in "${cases[@]}"; do
  IFS='|' read -r -d '' name sudo_dir host terminal want_status want_log want_err <<<"$case" || true
  want_err=${want_err%$'\n'}
  : >"$log"
  : >"$work/err"
  chmod 666 "$log" "$work/err"
  command=(env -i PATH="$work/$sudo_dir:$work/$host" bash "$tree/scripts/deps")
  status=0
  if [ "$terminal" = yes ]; then
    "${as_user[@]}" script -qec "$(printf '%q ' "${command[@]}") 2>$(printf '%q' "$work/err")" /dev/null \
      >/dev/null </dev/null || status=$?
  else
    "${as_user[@]}" setsid -w "${command[@]}" >"$work/out" 2>"$work/err" </dev/null || status=$?
  fi
  # The fake apt-get logs its arguments after those that sudo passed on; sudo logs its own first.
  got_log=$(cat "$log")
  problem=
  [ "$status" -eq "$want_status" ] || problem="status $status, expected $want_status"
  [ -n "$problem" ] || [ "$got_log" = "$want_log" ] || problem="calls differ"
  [ -n "$problem" ] || [ -z "$want_err" ] || [ "$(tail -n 3 "$work/err" | tr -d '\r')" = "$want_err" ] ||
    problem="unexpected message"
  if [ -n "$problem" ]; then
    echo "FAIL: $name: $problem"
    echo "--- calls"; echo "$got_log"; echo "--- expected calls"; echo "$want_log"
    echo "--- stderr"; cat "$work/err"
    failed=1
  else
    echo "$name: status $status, $(wc -l <"$log") logged calls: ok"
  fi
done
exit "$failed"
