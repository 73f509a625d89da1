# shellcheck shell=bash
# A private home for the real tuvo binary in shell scripts, the same as
# run_tuvo.h's for the C++ tests: tuvo makes its log directory in the home
# that the user database names, so it runs in a mount namespace of its own
# whose /etc is a private directory: a link for every entry of the
# machine's /etc (shown read-only in the namespace) but for passwd, a copy
# that names a temporary home. A mount on /etc/passwd itself would be undone
# by anything that replaces the machine's file by rename (useradd and the
# like); a mount on the directory is not. Sourced by the package tests and
# the start-up benchmark.

# Why the program cannot be run with a private home here, or nothing.
private_home_unavailable() {
  if [ "$(id -u)" -ne 0 ]; then
    echo "a private /etc needs root"
  elif ! unshare --mount --net --propagation private true 2>/dev/null; then
    echo "no private mount namespace"
  fi
}

# private_home_run DIR CMD...: runs CMD with DIR/home as this user's home, in
# a network namespace holding only loopback; DIR is made if need be. With
# PRIVATE_HOME_NAMELESS=1 the user's login name is empty as well. CMD does
# not run (status 125) unless the home there is DIR/home.
private_home_run() {
  local dir=$1 entry name blank=${PRIVATE_HOME_NAMELESS:-0}
  shift
  mkdir -p "$dir/home" "$dir/etc" "$dir/machine-etc"
  for entry in /etc/* /etc/.[!.]*; do
    [ -e "$entry" ] || [ -L "$entry" ] || continue
    name=${entry##*/}
    if [ "$name" = passwd ] || [ -e "$dir/etc/$name" ] || [ -L "$dir/etc/$name" ]; then
      continue
    fi
    if [ -L "$entry" ]; then
      cp -P "$entry" "$dir/etc/$name"
    else
      ln -s "$dir/machine-etc/$name" "$dir/etc/$name"
    fi
  done
  awk -F: -v OFS=: -v uid="$(id -u)" -v home="$dir/home" -v blank="$blank" \
    '$3 == uid { $6 = home; if (blank == 1) $1 = "" } 1' /etc/passwd >"$dir/etc/passwd"
  chmod 755 "$dir/etc"
  # shellcheck disable=SC2016 # expanded by that shell, not this one
  HOME=$dir/home unshare --mount --net --propagation private -- /bin/sh -c '
    ip link set lo up 2>/dev/null
    mount --rbind /etc "$1" && mount -o remount,bind,ro "$1" && mount --bind "$0" /etc || exit 125
    home=$(getent passwd "$(id -u)" | cut -d: -f6)
    if [ "$home" != "$2" ]; then
      echo "private home: the home here is $home, not $2; refusing to run $3" >&2
      exit 125
    fi
    shift 2
    exec "$@"' "$dir/etc" "$dir/machine-etc" "$dir/home" "$@"
}
