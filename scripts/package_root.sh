#!/usr/bin/env bash
# The built package on a truly fresh Debian 12 of the smallest kind a
# coordinator host may have: a root made by mmdebstrap (variant important)
# from Debian's archive (scripts/debian_root.sh), the package installed as
# README says, `apt install ./tuvo-cli_..._amd64.deb`, which pulls its
# dependencies from the archive, then `tuvo --version`, `tuvo cluster
# --help` and, with man-db installed as README says, `man -P cat tuvo`, all
# as root with an empty environment and no standard input. Their output must
# be the version line, the help's first line and the manual's NAME section.
# Nothing of it may be left mounted or running afterwards.
#
# Usage: scripts/package_root.sh DEB [DIR]    (default build/package-root; made anew)
# The root (DIR/root) is removed when the stage ends, its logs in DIR kept;
# TUVO_KEEP_ROOTS=1 keeps it too.
# Needs root, mmdebstrap (scripts/install-deps.sh) and Debian's archive.
set -euo pipefail
deb=$(readlink -e "${1:?usage: package_root.sh DEB [DIR]}")
cd "$(dirname "$0")/.."
work=$(readlink -m "${2:-build/package-root}")
rootfs=$work/root

# shellcheck source=scripts/debian_root.sh
source scripts/debian_root.sh
root_requirements package_root.sh

version=$(dpkg-deb -f "$deb" Version)
# The first line of the help of `tuvo cluster`, and the manual's one line
# under NAME (from its source, as the page says it).
help_line="Perform <command> on each segment host in the cluster"
name_line=$(sed -n '/^# NAME$/,/^# /{/^[^#]/p}' doc/tuvo.1.scd)

started=$SECONDS
trap 'root_remove_unless_kept "package root" "$work"' EXIT
root_make "package root" important "$work"
made=$SECONDS
cp "$deb" "$rootfs/root/"
echo "== package root: apt install ./$(basename "$deb"), tuvo --version, tuvo cluster --help, man -P cat tuvo (log: $work/inside.log)"
# The archive's package lists are not in an mmdebstrap root.
# shellcheck disable=SC2016 # expanded in the root
checks='
set -euo pipefail
apt-get update
apt install -y ./"$1"
tuvo --version >checks/version
tuvo cluster --help >checks/help
apt-get install -y man-db
man -P cat tuvo >checks/man
'
mkdir "$rootfs/root/checks"
status=0
root_enter "$work" /root env -i bash -c "$checks" package-root "$(basename "$deb")" >"$work/inside.log" 2>&1 ||
  status=$?
echo "== package root: the checks ended with status $status after $((SECONDS - made)) s"
root_nothing_left "after the checks" "$work"
if [ "$status" != 0 ]; then
  tail -n 20 "$work/inside.log" >&2
  exit "$status"
fi

faults=()
out=$rootfs/root/checks
[ "$(head -n 1 "$out/version")" = "TUVO version $version" ] ||
  faults+=("tuvo --version printed \"$(head -n 1 "$out/version")\", not \"TUVO version $version\"")
[ "$(head -n 1 "$out/help")" = "$help_line" ] ||
  faults+=("tuvo cluster --help began \"$(head -n 1 "$out/help")\", not \"$help_line\"")
# The NAME section as one line: man fills it to the width it formats for.
name_section=$(sed -n '/^NAME$/,/^$/{/^[^N]/p}' "$out/man" | tr -s ' \n' '  ' | sed 's/^ //; s/ $//')
[ "$name_section" = "$name_line" ] ||
  faults+=("man -P cat tuvo showed \"$name_section\" under NAME, not \"$name_line\"")
if [ ${#faults[@]} -gt 0 ]; then
  printf 'package_root.sh: %s\n' "${faults[@]}" >&2
  exit 1
fi
echo "== package root: version, help and manual as built; $((SECONDS - started)) s in all"
