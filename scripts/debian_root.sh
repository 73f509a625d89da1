# shellcheck shell=bash
# Fresh Debian 12 roots for the stages that try the project as a newcomer
# would (fresh_root.sh, package_root.sh): made from an mmdebstrap tarball of
# Debian's archive, unpacked anew each run, entered as root in namespaces of
# their own, and checked afterwards for anything left mounted or running.
#
# The tarballs are cached outside the clone, in /var/cache/tuvo-cli/roots
# (TUVO_ROOT_CACHE moves it; the stages run as root, and with an empty
# environment there is no home to put a cache in), and fetched again once
# they are a day old, so that a root is never far behind the archive.
#
# A root shares the machine's network: it installs from Debian's archive,
# and the test cluster inside makes its own private networks. This
# machine's network reaches only the package registries already; a
# network of the root's own, routed to the archive alone, would add a
# proxy or NAT set-up that proves nothing more.
#
# Sourced; the caller has set -euo pipefail and runs as root.

root_cache=${TUVO_ROOT_CACHE:-/var/cache/tuvo-cli/roots}

# root_requirements NAME: stops NAME at once unless it runs as root with
# mmdebstrap at hand.
root_requirements() {
  if [ "$(id -u)" -ne 0 ]; then
    echo "$1: needs root (mmdebstrap, namespaces)" >&2
    exit 1
  fi
  command -v mmdebstrap >/dev/null || { echo "$1: no mmdebstrap; run: bash scripts/install-deps.sh" >&2; exit 1; }
}

# root_left_in WORK: one line for each mount under WORK and each process
# still in the PID or mount namespace that root_enter made there (or whose
# root or working folder is under WORK, from before it entered); nothing
# when there is none. From outside, a process that entered the root shows
# "/" as its root, so the namespaces are what tell it.
root_left_in() {
  local work=$1 target path pid namespaces="" seen=" "
  while IFS= read -r target; do
    case $target in "$work" | "$work"/*) echo "$target is still mounted" ;; esac
  done < <(findmnt -rn -o TARGET | sed 's/\\x20/ /g')
  [ ! -e "$work/namespaces" ] || namespaces=$(cat "$work/namespaces")
  # One find for every process's links: a readlink each would fork four
  # times per process, thousands of forks on a machine running a big test
  # cluster, and stall where its process limit is reached.
  while IFS=$'\t' read -r path target; do
    # Empty where the link could not be read (a kernel thread, a process
    # gone meanwhile).
    [ -n "$target" ] || continue
    pid=${path#/proc/}
    pid=${pid%%/*}
    case $seen in *" $pid "*) continue ;; esac
    case $target in
      "$work" | "$work"/*) ;;
      *) case " $namespaces " in *" $target "*) ;; *) continue ;; esac ;;
    esac
    seen+="$pid "
    echo "process $pid ($(cat "/proc/$pid/comm" 2>/dev/null)) of the root is still running"
  done < <(find /proc/[0-9]*/root /proc/[0-9]*/cwd /proc/[0-9]*/ns/pid /proc/[0-9]*/ns/mnt \
    -maxdepth 0 -printf '%p\t%l\n' 2>/dev/null)
}

# root_make NAME VARIANT WORK: WORK made anew, holding WORK/root unpacked
# from the cached tarball of bookworm's VARIANT, fetched first when it is
# missing or a day old (mmdebstrap's log in WORK). Prints what it did and
# how long it took under "== NAME:".
root_make() {
  local name=$1 variant=$2 work=$3 started=$SECONDS tarball lock age
  # Removing a root still in use could reach through a mount into the
  # machine's own files.
  root_nothing_left "before removing $work" "$work"
  rm -rf "$work"
  mkdir -p "$work/root" "$root_cache"
  tarball=$root_cache/bookworm-$variant.tar
  # One fetch at a time: a second run waits for the first one's tarball.
  exec {lock}>"$tarball.lock"
  flock "$lock"
  if [ -e "$tarball" ] && [ -z "$(find "$tarball" -mmin +1440)" ]; then
    age="cached, $((($(date +%s) - $(stat -c %Y "$tarball")) / 60)) minutes old"
  else
    echo "== $name: mmdebstrap --variant=$variant bookworm (log: $work/mmdebstrap.log)"
    if ! mmdebstrap --variant="$variant" --format=tar bookworm "$tarball.new" >"$work/mmdebstrap.log" 2>&1; then
      exec {lock}>&-
      rm -f "$tarball.new"
      tail -n 20 "$work/mmdebstrap.log" >&2
      echo "$(basename "$0"): mmdebstrap failed" >&2
      return 1
    fi
    mv -f "$tarball.new" "$tarball"
    age="fetched in $((SECONDS - started)) s"
  fi
  exec {lock}>&-
  tar -C "$work/root" --numeric-owner --xattrs --xattrs-include='*' -xpf "$tarball"
  echo "== $name: bookworm $variant ($age) unpacked, $(du -sm "$work/root" | cut -f1) MB, in $((SECONDS - started)) s"
}

# root_enter WORK DIR COMMAND...: runs COMMAND in DIR inside WORK/root, with
# mount, UTS, IPC, PID and cgroup namespaces of its own and its own /proc,
# /sys, /dev (with /dev/net/tun where the machine has one) and /run, and no
# standard input; its status is COMMAND's. Everything it mounts or starts
# ends with it: the mounts live only in its mount namespace, and its
# processes die with its PID namespace, which WORK/namespaces names while
# any process is in it. Fails, saying what, when something of the root
# stays for 10 s after.
root_enter() {
  local work=$1 status=0
  unshare --mount --uts --ipc --pid --cgroup --fork --kill-child --propagation private -- \
    bash -c "$root_inside" enter-root "$@" || status=$?
  # The last processes are killed with the namespace's first one, and go
  # within moments. Once they have, the namespaces' numbers are free to
  # name new ones elsewhere: the file goes, so that no later check takes
  # another's process for the root's.
  root_settled "10 s after the root's command" "$work" || return 1
  rm -f "$work/namespaces"
  return "$status"
}

# Runs as process 1 of the new PID namespace, in the new mount namespace:
# mounts the root's own file systems, moves into it and lets the old root
# go, then runs the command and reaps whatever it leaves behind.
# shellcheck disable=SC2016 # expanded by that bash
root_inside='
set -euo pipefail
work=$1 root=$1/root dir=$2
shift 2
echo "$(readlink /proc/self/ns/pid) $(readlink /proc/self/ns/mnt)" >"$work/namespaces"
mount --bind "$root" "$root"
mount -t proc -o nosuid,nodev,noexec proc "$root/proc"
mount -t sysfs -o nosuid,nodev,noexec sysfs "$root/sys"
mount -t tmpfs -o nosuid,mode=0755,size=16m fresh-dev "$root/dev"
for node in null zero full random urandom tty net/tun; do
  [ -e "/dev/$node" ] || continue
  mkdir -p "$(dirname "$root/dev/$node")"
  : >"$root/dev/$node"
  mount --bind "/dev/$node" "$root/dev/$node"
done
mkdir "$root/dev/pts" "$root/dev/shm"
mount -t devpts -o newinstance,ptmxmode=0666,mode=0620 devpts "$root/dev/pts"
ln -s pts/ptmx "$root/dev/ptmx"
mount -t tmpfs -o nosuid,nodev,mode=1777 fresh-shm "$root/dev/shm"
ln -s /proc/self/fd "$root/dev/fd"
ln -s /proc/self/fd/0 "$root/dev/stdin"
ln -s /proc/self/fd/1 "$root/dev/stdout"
ln -s /proc/self/fd/2 "$root/dev/stderr"
mount -t tmpfs -o nosuid,nodev,mode=0755 fresh-run "$root/run"
hostname fresh-debian
cd "$root"
mkdir old-root
pivot_root . old-root
umount -l /old-root
rmdir /old-root
cd "$dir"
"$@" </dev/null &
command=$!
status=0
wait "$command" || status=$?
exit "$status"
'

# root_remove_unless_kept NAME WORK: removes WORK/root (the logs beside it
# stay) once nothing is mounted or running there, unless TUVO_KEEP_ROOTS=1
# asks to keep it to look into; a root takes hundreds of megabytes to
# gigabytes. For an EXIT trap: the stage's status stays its own.
root_remove_unless_kept() {
  local name=$1 work=$2
  [ -d "$work/root" ] || return 0
  if [ "${TUVO_KEEP_ROOTS:-}" = 1 ]; then
    echo "== $name: kept in $work/root (TUVO_KEEP_ROOTS=1), $(du -sm "$work/root" | cut -f1) MB"
    return 0
  fi
  # Removing a root still in use could reach through a mount into the
  # machine's own files. A namespace's number is used again once it is
  # freed, so a short-lived process elsewhere can seem to be the root's: a
  # few seconds tell it from one that stays.
  root_settled "so $work/root is kept" "$work" || return 0
  local started=$SECONDS
  rm -rf --one-file-system "$work/root"
  echo "== $name: $work/root removed in $((SECONDS - started)) s (TUVO_KEEP_ROOTS=1 keeps it)"
}

# root_nothing_left WHEN WORK: fails, saying what, when anything is
# mounted or running under WORK.
# root_settled WHEN WORK: waits up to 10 s for nothing of the root to be left
# mounted or running; then says what is, as of WHEN, and fails.
root_settled() {
  local when=$1 work=$2 tries=0
  while [ -n "$(root_left_in "$work")" ]; do
    tries=$((tries + 1))
    if [ "$tries" -ge 10 ]; then
      root_nothing_left "$when" "$work"
      return
    fi
    sleep 1
  done
}

root_nothing_left() {
  local when=$1 work=$2 faults
  faults=$(root_left_in "$work")
  if [ -n "$faults" ]; then
    printf '%s: %s: %s\n' "$(basename "$0")" "$when" "$faults" >&2
    return 1
  fi
}
