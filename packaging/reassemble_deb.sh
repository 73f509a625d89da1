#!/usr/bin/env bash
# Remakes a package that CPack made, in place, as Debian builds its own:
# modes that do not follow the builder's umask (0755 folders and programs,
# 0644 for the rest, the debug file included), an md5sums that lists every
# file by its path in the package, every time stamp at SOURCE_DATE_EPOCH,
# files in name order and owned by root. CPack's own md5sums of a debug
# symbols package names its staging folder, and gives that package no
# documentation folder: a -dbgsym package gets its main package's, as a
# link, as Debian's debhelper does.
#
# Usage: reassemble_deb.sh PACKAGE.deb|PACKAGE.ddeb (SOURCE_DATE_EPOCH set)
set -euo pipefail

if [ $# -ne 1 ] || [ -z "${SOURCE_DATE_EPOCH-}" ]; then
  echo "usage: SOURCE_DATE_EPOCH=SECONDS $0 PACKAGE" >&2
  exit 2
fi
package=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
root=$work/root

dpkg-deb --raw-extract "$package" "$root"
name=$(dpkg-deb --field "$package" Package)
if [[ $name == *-dbgsym ]]; then
  mkdir -p "$root/usr/share/doc"
  ln -s "${name%-dbgsym}" "$root/usr/share/doc/$name"
fi

find "$root" -type d -exec chmod 0755 {} +
find "$root" -type f -exec chmod 0644 {} +
if [ -d "$root/usr/bin" ]; then
  find "$root/usr/bin" -type f -exec chmod 0755 {} +
fi

(
  cd "$root"
  find . -path ./DEBIAN -prune -o -type f -printf '%P\0' | LC_ALL=C sort -z | xargs -0 -r md5sum
) >"$root/DEBIAN/md5sums"

find "$root" -exec touch --no-dereference --date="@$SOURCE_DATE_EPOCH" {} +
# dpkg-deb takes the member times of the ar archive from SOURCE_DATE_EPOCH
# and sorts the files by name.
dpkg-deb --root-owner-group -Zxz --build "$root" "$work/package" >/dev/null
mv "$work/package" "$package"
