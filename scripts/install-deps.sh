#!/usr/bin/env bash
# Installs what the build and the tests need on a Debian 12 machine, as root.
# Server packages (ssh, PostgreSQL) are installed without starting their
# system services: the tests start private copies inside namespaces.
set -euo pipefail

if [ "$(id -u)" -ne 0 ]; then
  echo "install-deps.sh: run as root (it calls apt-get)" >&2
  exit 1
fi

export DEBIAN_FRONTEND=noninteractive
packages=(
  build-essential cmake ninja-build pkg-config git
  libfmt-dev libpq-dev libdw-dev libgtest-dev libgmock-dev googletest libbenchmark-dev
  clang llvm libclang-rt-14-dev clang-format clang-tidy shellcheck
  postgresql postgresql-client
  openssh-server openssh-client rsync curl openssl python3
  iproute2 util-linux procps psmisc
  pdsh pssh clustershell time
  scdoc man-db bsdextrautils dpkg-dev lintian bash-completion
  nlohmann-json3-dev python3-jsonschema jq
  tmux
)

policy=/usr/sbin/policy-rc.d
made_policy=0
if [ ! -e "$policy" ]; then
  printf '#!/bin/sh\nexit 101\n' > "$policy"
  chmod +x "$policy"
  made_policy=1
fi
trap '[ "$made_policy" = 1 ] && rm -f "$policy"' EXIT

apt-get update
apt-get install -y --no-install-recommends "${packages[@]}"
