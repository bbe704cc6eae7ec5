# Sourced by the scripts that write into a build directory of this tree.
#
# require_own_build_dir DIR...: stops with status 2 and one line that says what to do when a DIR (build,
# build-armhf, build/packages) exists but is not this user's to write: a `sudo scripts/run` before
# leaves a build/ of root's, on which CMake and dpkg-buildpackage would fail with a raw error.
require_own_build_dir() {
  local dir
  for dir in "$@"; do
    if [ -e "$dir" ] && { [ ! -w "$dir" ] || { [ -e "$dir/CMakeCache.txt" ] && [ ! -w "$dir/CMakeCache.txt" ]; }; }; then
      local top=${dir%%/*}
      echo "$top/ belongs to $(stat -c %U "$dir/CMakeCache.txt" 2>/dev/null || stat -c %U "$dir"), not to you: remove it (sudo rm -rf $top) and run this again as yourself" >&2
      exit 2
    fi
  done
}
