#!/usr/bin/env bash
# `cmake --install` of a build into a temporary prefix puts exactly the
# program, its manual page (uncompressed, as the build makes it), its bash
# completion and the two files Debian expects in the documentation folder.
#
# Usage: install_test.sh BUILD_DIR
set -euo pipefail
# shellcheck source=tests/package/lib.sh
source "$(dirname "$0")/lib.sh"

if [ $# -ne 1 ]; then
  echo "usage: $0 BUILD_DIR" >&2
  exit 2
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix

pkg_case "cmake --install"
cmake --install "$1" --prefix "$prefix" >"$work/install.log" || { cat "$work/install.log" >&2; exit 1; }
expect_eq "installed files" "bin/tuvo
share/bash-completion/completions/tuvo
share/doc/tuvo-cli/changelog.gz
share/doc/tuvo-cli/copyright
share/man/man1/tuvo.1" "$(cd "$prefix" && find . -type f | sed 's|^\./||' | LC_ALL=C sort)"
[ -x "$prefix/bin/tuvo" ] || pkg_fail "bin/tuvo is not executable"
grep -q '^\.TH "tuvo" "1"' "$prefix/share/man/man1/tuvo.1" || pkg_fail "tuvo.1 is not a roff manual page"

pkg_finish
