#!/usr/bin/env bash
# Installs what the tests, the lint checks, the benchmarks and the fuzzers
# need on a Debian 12 machine, as root, on top of the package build's own
# list (scripts/install-build-deps.sh). For a test machine, not the
# coordinator host: it brings a PostgreSQL server, an ssh server, clang and
# the peer tools the benchmarks compare with.
#
# The server packages are installed without starting their services, without
# PostgreSQL's main cluster, and, when this script is what installs them,
# not enabled at boot: the tests start private copies inside namespaces.
# A server that was there before is left as it was.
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
  iproute2 util-linux procps psmisc tmux
  pdsh pssh clustershell time vde-switch vde-wirefilter
  man-db bsdextrautils lintian bash-completion
)
# Each server package and the units it enables at boot.
declare -A server_units=(
  [openssh-server]="ssh.service ssh.socket"
  [postgresql]="postgresql.service"
)

installed() { [ "$(dpkg-query -W -f '${db:Status-Status}' "$1" 2>/dev/null)" = installed ]; }
new_servers=()
for server in "${!server_units[@]}"; do
  installed "$server" || new_servers+=("$server")
done

policy=/usr/sbin/policy-rc.d
made_policy=0
if [ ! -e "$policy" ]; then
  printf '#!/bin/sh\nexit 101\n' >"$policy"
  chmod +x "$policy"
  made_policy=1
fi
trap '[ "$made_policy" = 1 ] && rm -f "$policy"' EXIT
# Read by pg_createcluster when the server package is first installed.
if ! installed postgresql-common; then
  mkdir -p /etc/postgresql-common/createcluster.d
  echo 'create_main_cluster = false' >/etc/postgresql-common/createcluster.d/tuvo-tests.conf
fi

bash scripts/install-build-deps.sh
apt-get install -y --no-install-recommends "${packages[@]}"

for server in "${new_servers[@]}"; do
  for unit in ${server_units[$server]}; do
    if command -v systemctl >/dev/null; then
      systemctl disable --quiet "$unit" 2>/dev/null || true
    else
      deb-systemd-helper disable "$unit" 2>/dev/null || true
    fi
  done
done
