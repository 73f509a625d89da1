#!/usr/bin/env bash
# Builds the Debian package of tuvo-cli, build/package/tuvo-cli_<version>_amd64.deb
# (and its debug symbols, tuvo-cli-dbgsym_<version>_amd64.ddeb), through the
# package presets. Needs the build dependencies (scripts/install-deps.sh),
# not root. Prints the path of the package on standard output, and
# everything else on standard error.
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=${JOBS:-$(nproc)}
# Debian's build flags (hardening, reproducible paths), given anew each time
# so that a configured tree cannot keep older ones.
cmake --preset package \
  -DCMAKE_CXX_FLAGS="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS)" \
  -DCMAKE_C_FLAGS="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CFLAGS)" \
  -DCMAKE_EXE_LINKER_FLAGS="$(dpkg-buildflags --get LDFLAGS)" >&2
cmake --build --preset package -j "$jobs" >&2
# Only this version's package is left, so that the path printed is the one made.
rm -f build/package/tuvo-cli_*.deb build/package/tuvo-cli-dbgsym_*.ddeb
cpack --preset package >&2
ls "$PWD"/build/package/tuvo-cli_*_amd64.deb
