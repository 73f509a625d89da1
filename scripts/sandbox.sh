#!/usr/bin/env bash
# A sandbox cluster to try tuvo in: a coordinator host, a standby
# coordinator host and three segment hosts, each a set of Linux namespaces
# with its own host name, sshd, stand-in TUVO service and reload endpoint,
# and PostgreSQL on the coordinator holding the cluster's catalogue. Runs
# start, status, sync, reload --auto and stop on it, then tears it down.
#
# Usage: scripts/sandbox.sh [--shell] [TUVO_BINARY]
#   --shell      open a shell on the coordinator before tearing down
#   TUVO_BINARY  a tuvo binary to use as it is; without one, the script
#                installs the dependencies and builds build/dev/tuvo first
# Needs root (namespaces, apt-get).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
tc="$root/tests/e2e/testcluster.sh"

shell=0
if [ "${1:-}" = --shell ]; then shell=1; shift; fi
tuvo=${1:-}

if [ "$(id -u)" -ne 0 ]; then
  echo "sandbox.sh: needs root: the sandbox cluster is built from Linux network, UTS and mount namespaces" >&2
  exit 1
fi
# shellcheck source=scripts/start_checks.sh
source "$root/scripts/start_checks.sh"
standard_path
refusal=$(place_refusal "the checkout" "$root")
[ -z "$tuvo" ] || refusal=${refusal:-$(place_refusal "the binary" "$tuvo")}
if [ -n "$refusal" ]; then
  echo "sandbox.sh: $refusal" >&2
  exit 1
fi
if [ -z "$tuvo" ]; then
  # Minutes without a word look like a hang: each phase says what it does.
  echo "== Installing the dependencies with apt-get (scripts/install-deps.sh; a few minutes on a fresh machine)"
  bash "$root/scripts/install-deps.sh" >/dev/null
  echo "== Configuring build/dev (cmake --preset dev)"
  (cd "$root" && cmake --preset dev >/dev/null)
  # What `cmake --install build/dev` puts in place, and no more: the tests
  # and benchmarks are test-all.sh's.
  echo "== Building tuvo, its manual page and its changelog in build/dev (a minute or more)"
  (cd "$root" && cmake --build --preset dev --target tuvo man_page package_changelog >/dev/null)
  tuvo=$root/build/dev/tuvo
fi
if [ ! -x "$tuvo" ]; then
  echo "sandbox.sh: no tuvo binary at $tuvo; build it first:" >&2
  echo "  bash scripts/install-deps.sh && cmake --preset dev && cmake --build --preset dev" >&2
  exit 1
fi
tuvo=$(readlink -f "$tuvo")
missing=""
for tool in sshd ssh ssh-keygen rsync curl openssl psql unshare nsenter ip runuser; do
  command -v "$tool" >/dev/null || missing+=" $tool"
done
ls /usr/lib/postgresql/*/bin/initdb >/dev/null 2>&1 || missing+=" initdb"
[ -x /usr/bin/python3 ] || command -v python3 >/dev/null || missing+=" python3"
if [ -n "$missing" ]; then
  echo "sandbox.sh: missing:$missing; run: bash scripts/install-deps.sh" >&2
  exit 1
fi

dir=$(mktemp -d /tmp/tuvo-sandbox.XXXXXX)
cleanup() {
  bash "$tc" down "$dir" || true
  rm -rf "$dir"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

echo "== Bringing up the sandbox cluster in $dir"
bash "$tc" up "$dir" standby-alone 3
# Every command below runs through coord, which refuses a host that is not
# private; say so once, before any of them.
if ! bash "$tc" check "$dir"; then
  echo "sandbox.sh: the sandbox hosts are not private (root's home there is not the sandbox's own); stopping" >&2
  exit 1
fi

# The administrator's environment on the coordinator host.
admin_env=(PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8
  TUVO_HOME=/opt/tuvo/home TUVO_BASE=/opt/tuvo/base)

# Some configuration on the coordinator for sync to spread.
base="$dir/hosts/cdw/base"
mkdir -p "$base/conf" "$base/lib" "$base/servers/default"
printf '<configuration/>\n' > "$base/conf/tuvo-site.xml"
printf 'driver\n' > "$base/lib/driver.jar"
printf '<configuration/>\n' > "$base/servers/default/server-site.xml"

run() {
  echo
  echo "root@cdw\$ tuvo $*"
  local status=0
  bash "$tc" coord "$dir" env -i "${admin_env[@]}" timeout 120 "$tuvo" "$@" </dev/null || status=$?
  echo "(exit status $status)"
}

echo
echo "Hosts: $(bash "$tc" hosts "$dir")   TUVO_HOME=/opt/tuvo/home  TUVO_BASE=/opt/tuvo/base"
run cluster start
run cluster status
run cluster sync
run cluster reload --auto
run cluster stop

echo
echo "== What the hosts saw"
for h in $(bash "$tc" hosts "$dir"); do
  echo "-- $h: control command calls"
  sed 's/^/   /' "$dir/hosts/$h/tuvohome/e2e/calls.log"
  echo "-- $h: reload requests"
  sed 's/^/   /' "$dir/hosts/$h/tuvohome/e2e/reload.log"
done
echo "-- sdw1: synced files"
(cd "$dir/hosts/sdw1/base" && find conf lib servers -type f 2>/dev/null | sed 's/^/   /')
echo "-- log file on the coordinator"
sed 's/^/   /' "$dir/hosts/cdw/home/hxAdminLogs/"tuvo_cli_*.log 2>/dev/null || true

if [ $shell = 1 ]; then
  # `tuvo` in the shell is the binary just used, ahead of any installed
  # one, through a folder of the sandbox's own first in PATH (a link, so a
  # checkout path with spaces in it needs no quoting).
  mkdir "$dir/bin"
  ln -s "$tuvo" "$dir/bin/tuvo"
  shell_env=("${admin_env[@]}")
  shell_env[0]=PATH=$dir/bin:${admin_env[0]#PATH=}
  echo
  echo "== A shell on the coordinator (cdw), as root; 'exit' tears the sandbox down."
  echo "   tuvo there runs $tuvo; try:"
  echo "     tuvo cluster status"
  echo "     tuvo cluster restart"
  echo "     tuvo cluster --help"
  bash "$tc" coord "$dir" env "${shell_env[@]}" PS1='root@\h:\w# ' bash --norc -i || true
fi
echo
echo "== Tearing down"
