#!/usr/bin/env bash
# Installs what the tests, the lint checks, the benchmarks and the fuzzers
# need on a Debian 12 machine, as root, on top of the package build's own
# list (scripts/install-build-deps.sh). For a test machine, not the
# coordinator host: it brings a PostgreSQL server, an ssh server, clang and
# the peer tools the benchmarks compare with.
#
# The server packages are installed without starting their services, without
# PostgreSQL's main cluster or slapd's first directory, and, when this script
# is what installs them, not enabled at boot: the tests start private copies
# inside namespaces.
# A server that was there before is left as it was, and no file of this
# script's own is left in /etc or /usr/sbin.
set -euo pipefail
cd "$(dirname "$0")/.."

if [ "$(id -u)" -ne 0 ]; then
  echo "install-deps.sh: run as root (it calls apt-get)" >&2
  exit 1
fi

export DEBIAN_FRONTEND=noninteractive
packages=(
  git
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  clang llvm libclang-rt-14-dev clang-format clang-tidy shellcheck
  postgresql postgresql-client
  openssh-server openssh-client rsync curl openssl python3 python3-jsonschema jq
  slapd ldap-utils
  iproute2 util-linux procps psmisc tmux valgrind
  pdsh pssh clustershell time vde-switch vde-wirefilter
  man-db bsdextrautils lintian bash-completion
  mmdebstrap
)
# Each server package, the units it enables at boot, and its init script
# (what enables it where there is no systemd).
declare -A server_units=(
  [openssh-server]="ssh.service ssh.socket"
  [postgresql]="postgresql.service"
  [slapd]="slapd.service"
)
declare -A server_scripts=(
  [openssh-server]=ssh
  [postgresql]=postgresql
  [slapd]=slapd
)

installed() { [ "$(dpkg-query -W -f '${db:Status-Status}' "$1" 2>/dev/null)" = installed ]; }
new_servers=()
for server in "${!server_units[@]}"; do
  installed "$server" || new_servers+=("$server")
done

# What this script puts in place for the installation alone, removed when
# it ends, however it ends.
made=()
cleanup() {
  local i
  for ((i = ${#made[@]} - 1; i >= 0; i--)); do
    if [ -d "${made[i]}" ]; then rmdir --ignore-fail-on-non-empty "${made[i]}"; else rm -f "${made[i]}"; fi
  done
}
trap cleanup EXIT
policy=/usr/sbin/policy-rc.d
if [ ! -e "$policy" ]; then
  made+=("$policy")
  printf '#!/bin/sh\nexit 101\n' >"$policy"
  chmod +x "$policy"
fi
# Read by pg_createcluster when the server package is first installed; left
# in place, it would keep the main cluster from a later installation too.
if ! installed postgresql-common; then
  createcluster=/etc/postgresql-common/createcluster.d
  for dir in /etc/postgresql-common "$createcluster"; do
    [ -d "$dir" ] || { made+=("$dir"); mkdir "$dir"; }
  done
  made+=("$createcluster/tuvo-tests.conf")
  echo 'create_main_cluster = false' >"$createcluster/tuvo-tests.conf"
fi

# slapd's own first configuration (a directory for this machine's domain in
# /etc/ldap/slapd.d and /var/lib/ldap) is left out: the tests run slapd with
# a configuration of their own in a temporary folder.
if ! installed slapd; then
  echo 'slapd slapd/no_configuration boolean true' | debconf-set-selections
fi

bash scripts/install-build-deps.sh
# Waiting for apt's locks, as install-build-deps.sh does.
apt-get -o DPkg::Lock::Timeout=600 install -y --no-install-recommends "${packages[@]}"

# Not enabled at boot: through systemd's units where systemctl is there,
# else through the init scripts' links. A failure here stops the script.
for server in "${new_servers[@]}"; do
  if command -v systemctl >/dev/null; then
    # shellcheck disable=SC2086 # a list of unit names
    systemctl disable --quiet ${server_units[$server]}
  else
    update-rc.d "${server_scripts[$server]}" disable
  fi
done
