# Sourced by the scripts that install packages: how to run a command as root, decided once.
#
# find_root_command sets the array as_root to the prefix that runs a command as root: nothing for root,
# sudo for a user whom sudo lets in without a password (sudo -n true), or who has a terminal where sudo
# can ask for one and then lets in. It returns 1 when there is no way: no sudo, a password with no
# terminal to type it on, or a user whom sudo refuses. Then nothing is run through sudo, so the caller
# can say what to run as root instead of leaving sudo's own refusal as the last word.
find_root_command() {
  as_root=()
  [ "$(id -u)" -ne 0 ] || return 0
  command -v sudo >/dev/null || return 1
  if sudo -n true 2>/dev/null; then
    as_root=(sudo)
    return 0
  fi
  # sudo asks on the controlling terminal, whatever standard input is. -v asks for the password and
  # keeps it for the commands that follow; a user who may not use sudo is told so by sudo itself.
  if (: </dev/tty) 2>/dev/null && sudo -v; then
    as_root=(sudo)
    return 0
  fi
  return 1
}
