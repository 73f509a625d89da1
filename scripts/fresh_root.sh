#!/usr/bin/env bash
# The newcomer's path on a truly fresh Debian 12: a root file system made by
# mmdebstrap (variant standard) from Debian's archive, with nothing added
# by hand, a clone of this checkout in its /root, and README's first
# command run there as root with an empty environment and no standard
# input. The root (scripts/debian_root.sh: unpacked anew from a cached
# tarball, entered with namespaces of its own, sharing the machine's
# network) must have /dev/net/tun for the test cluster's delayed links.
# When the sandbox is done, nothing of it may be left mounted or running,
# and the root must hold no file that install-deps.sh put there for the
# installation alone, no main PostgreSQL cluster, and no server enabled at
# boot.
#
# Usage: scripts/fresh_root.sh [DIR]    (default build/fresh-root; made anew)
# The root (DIR/root) is removed when the stage ends, its logs in DIR kept;
# TUVO_KEEP_ROOTS=1 keeps it too.
# Needs root, mmdebstrap (scripts/install-deps.sh) and Debian's archive.
set -euo pipefail
cd "$(dirname "$0")/.."
checkout=$(pwd)
work=$(readlink -m "${1:-build/fresh-root}")
rootfs=$work/root

# shellcheck source=scripts/debian_root.sh
source scripts/debian_root.sh
root_requirements fresh_root.sh

started=$SECONDS
trap 'root_remove_unless_kept "fresh root" "$work"' EXIT
root_make "fresh root" standard "$work"
made=$SECONDS
echo "== fresh root: README's first command in /root/tuvo-cli"
git clone -q "$checkout" "$rootfs/root/tuvo-cli"
status=0
# shellcheck disable=SC2016 # expanded in the root
root_enter "$work" /root/tuvo-cli bash -c '
  if [ ! -c /dev/net/tun ]; then
    echo "fresh_root.sh: no /dev/net/tun in the root, which the delayed links of the test cluster need; load the tun module (modprobe tun)" >&2
    exit 1
  fi
  exec env -i bash scripts/sandbox.sh' || status=$?
echo "== fresh root: the sandbox ended with status $status after $((SECONDS - made)) s"
root_nothing_left "after the sandbox" "$work"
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
