#!/usr/bin/env bash
# The newcomer's path on a truly fresh Debian 12: a root file system made by
# mmdebstrap (variant standard) from Debian's archive, with nothing added
# by hand, a clone of this checkout in its /root, and README's first
# command run there as root with an empty environment and no standard
# input. The root is entered with mount, UTS, IPC, PID and cgroup
# namespaces of its own and its own /proc, /sys, /dev and /run; it shares
# the machine's network, since the sandbox installs its dependencies from
# Debian's archive. When the sandbox is done, the root must hold no file
# that install-deps.sh put there for the installation alone, no main
# PostgreSQL cluster, and no server enabled at boot.
#
# Usage: scripts/fresh_root.sh [DIR]    (default build/fresh-root; made anew)
# Needs root, mmdebstrap (scripts/install-deps.sh) and Debian's archive.
# Leaves nothing mounted or running: the namespaces end with the run.
set -euo pipefail
cd "$(dirname "$0")/.."
checkout=$(pwd)
work=$(readlink -m "${1:-build/fresh-root}")
rootfs=$work/root

if [ "$(id -u)" -ne 0 ]; then
  echo "fresh_root.sh: needs root (mmdebstrap, namespaces)" >&2
  exit 1
fi
command -v mmdebstrap >/dev/null || { echo "fresh_root.sh: no mmdebstrap; run: bash scripts/install-deps.sh" >&2; exit 1; }

# Runs as process 1 of the new PID namespace, in the new mount namespace:
# mounts the root's own file systems, moves into it and lets the old root
# go, then runs the sandbox and reaps whatever it leaves behind.
# shellcheck disable=SC2016 # expanded by that bash
inside='
set -euo pipefail
root=$1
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
cd /root/tuvo-cli
env -i bash scripts/sandbox.sh </dev/null &
sandbox=$!
status=0
wait "$sandbox" || status=$?
exit "$status"
'

rm -rf "$work"
mkdir -p "$work"
started=$SECONDS
echo "== fresh root: mmdebstrap --variant=standard bookworm (log: $work/mmdebstrap.log)"
mmdebstrap --variant=standard bookworm "$rootfs" >"$work/mmdebstrap.log" 2>&1 ||
  { tail -n 20 "$work/mmdebstrap.log" >&2; echo "fresh_root.sh: mmdebstrap failed" >&2; exit 1; }
made=$SECONDS
echo "== fresh root: made in $((made - started)) s, $(du -sm "$rootfs" | cut -f1) MB; README's first command in /root/tuvo-cli"
git clone -q "$checkout" "$rootfs/root/tuvo-cli"
status=0
unshare --mount --uts --ipc --pid --cgroup --fork --kill-child --propagation private -- \
  bash -c "$inside" fresh-root "$rootfs" || status=$?
echo "== fresh root: the sandbox ended with status $status after $((SECONDS - made)) s"
[ "$status" = 0 ] || exit "$status"

# What the installation must not have left behind in the root.
faults=()
for file in usr/sbin/policy-rc.d etc/postgresql-common/createcluster.d etc/postgresql/15/main; do
  [ ! -e "$rootfs/$file" ] || faults+=("/$file is there")
done
for unit in ssh.service ssh.socket postgresql.service; do
  for link in "$rootfs"/etc/systemd/system/*.wants/"$unit"; do
    if [ -e "$link" ] || [ -L "$link" ]; then faults+=("$unit is enabled at boot (${link#"$rootfs"})"); fi
  done
done
for link in "$rootfs"/etc/rc[2-5].d/S??ssh "$rootfs"/etc/rc[2-5].d/S??postgresql; do
  if [ -e "$link" ] || [ -L "$link" ]; then faults+=("${link#"$rootfs"} starts a server at boot"); fi
done
if [ ${#faults[@]} -gt 0 ]; then
  printf 'fresh_root.sh: in the fresh root after the sandbox: %s\n' "${faults[@]}" >&2
  exit 1
fi
echo "== fresh root: nothing left behind; $((SECONDS - started)) s in all"
