#!/usr/bin/env bash
# Builds the Debian package of tuvo-cli, build/package/tuvo-cli_<version>_amd64.deb
# (and its debug symbols, tuvo-cli-dbgsym_<version>_amd64.ddeb), through the
# package presets. Needs the build dependencies (scripts/install-deps.sh),
# not root. Prints the path of the package on standard output, and
# everything else on standard error.
#
# The same sources give the same bytes wherever they are built and under any
# umask: time stamps (files, archives, the manual page's date) come from
# SOURCE_DATE_EPOCH, by default the latest changelog entry's date; build
# paths are mapped to "." by Debian's flags; packaging/reassemble_deb.sh
# sets the modes, the order and the owners.
set -euo pipefail
cd "$(dirname "$0")/.."
umask 022
if [ -z "${SOURCE_DATE_EPOCH-}" ]; then
  SOURCE_DATE_EPOCH=$(dpkg-parsechangelog -l packaging/debian/changelog -S Timestamp)
fi
export SOURCE_DATE_EPOCH

jobs=${JOBS:-$(nproc)}
# Debian's build flags (hardening, reproducible paths), given anew each time
# so that a configured tree cannot keep older ones.
cmake --preset package \
  -DCMAKE_CXX_FLAGS="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS)" \
  -DCMAKE_C_FLAGS="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CFLAGS)" \
  -DCMAKE_EXE_LINKER_FLAGS="$(dpkg-buildflags --get LDFLAGS)" >&2
# The manual page is dated when it is made: made anew, it takes this date.
rm -f build/package/doc/tuvo.1
cmake --build --preset package -j "$jobs" >&2
# Only this version's package is left, so that the path printed is the one made.
rm -f build/package/tuvo-cli_*.deb build/package/tuvo-cli-dbgsym_*.ddeb
cpack --preset package >&2
for made in build/package/tuvo-cli_*_amd64.deb build/package/tuvo-cli-dbgsym_*_amd64.ddeb; do
  bash packaging/reassemble_deb.sh "$made"
done
ls "$PWD"/build/package/tuvo-cli_*_amd64.deb
