#!/usr/bin/env bash
# Installs what scripts/package.sh needs to build the Debian package on a
# Debian 12 machine, and nothing more: the compiler and build tools, the
# libraries tuvo is built against, scdoc for the manual page and dpkg's
# build tools. Run as root (it calls apt-get); package.sh itself does not
# need root. The tests need more: scripts/install-deps.sh.
set -euo pipefail

if [ "$(id -u)" -ne 0 ]; then
  echo "install-build-deps.sh: run as root (it calls apt-get)" >&2
  exit 1
fi

export DEBIAN_FRONTEND=noninteractive
packages=(
  build-essential cmake ninja-build pkg-config dpkg-dev file
  libfmt-dev libpq-dev libdw-dev nlohmann-json3-dev
  scdoc
)

# A fresh machine's own daily apt run, or another installation, may hold
# apt's locks for a while: wait for them rather than fail.
apt_get=(apt-get -o DPkg::Lock::Timeout=600)
"${apt_get[@]}" update
"${apt_get[@]}" install -y --no-install-recommends "${packages[@]}"
