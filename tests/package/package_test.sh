#!/usr/bin/env bash
# The Debian package as made by scripts/package.sh: its control fields, its
# list of contents, then, extracted with dpkg -x into a temporary folder
# (never installed on this machine), the program's version line and what it
# links, the manual page through man -l, the bash completion through
# bash-completion's own loader, the changelog and the copyright; the debug
# symbols package beside it; both packages' md5sums against their files;
# lintian, pedantic, on both; and a second build of the same sources in
# another folder under another umask, which must give the same bytes.
#
# Usage: package_test.sh PACKAGE.deb
# Needs root for the program's private home; exit status 77 skips.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=tests/package/lib.sh
source "$here/lib.sh"

if [ $# -ne 1 ]; then
  echo "usage: $0 PACKAGE.deb" >&2
  exit 2
fi
deb=$(readlink -f "$1")
if why=$(private_home_unavailable) && [ -n "$why" ]; then
  echo "SKIP: $why"
  exit "$PKG_SKIP"
fi
name=$(basename "$deb")
version=${name#tuvo-cli_}
version=${version%_amd64.deb}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
root=$work/root

pkg_case "file name"
[[ $name =~ ^tuvo-cli_[0-9]+\.[0-9]+\.[0-9]+_amd64\.deb$ ]] || pkg_fail "unexpected file name $name"

pkg_case "control fields"
field() { dpkg-deb --field "$deb" "$1"; }
expect_eq Package tuvo-cli "$(field Package)"
expect_eq Version "$version" "$(field Version)"
expect_eq Architecture amd64 "$(field Architecture)"
expect_eq Section admin "$(field Section)"
expect_eq Priority optional "$(field Priority)"
expect_eq Recommends libdw1 "$(field Recommends)"
[[ $(field Maintainer) =~ ^[^\<]+\ \<[^@\>]+@[^\>]+\>$ ]] || pkg_fail "Maintainer: $(field Maintainer)"
description=$(field Description)
if [ -z "$(head -n 1 <<<"$description")" ] || [ "$(wc -l <<<"$description")" -lt 3 ]; then
  pkg_fail "Description needs a synopsis and a longer text: $description"
fi
# The C library, computed from what the program links; libpq, which it
# loads at its first connection; libdw is loaded only for a stack trace,
# fmt and the C++ runtime are linked in.
depends=$(field Depends | tr -d ' ' | tr ',' '\n' | sed -E 's/\(.*//' | LC_ALL=C sort)
expect_eq Depends "$(words curl libc6 libpq5 openssh-client rsync)" "$depends"

pkg_case "contents"
contents=$(dpkg-deb --contents "$deb" | awk '{ print $1, $2, $6 }')
expect_eq "the list of contents" "drwxr-xr-x root/root ./
drwxr-xr-x root/root ./usr/
drwxr-xr-x root/root ./usr/bin/
-rwxr-xr-x root/root ./usr/bin/tuvo
drwxr-xr-x root/root ./usr/share/
drwxr-xr-x root/root ./usr/share/bash-completion/
drwxr-xr-x root/root ./usr/share/bash-completion/completions/
-rw-r--r-- root/root ./usr/share/bash-completion/completions/tuvo
drwxr-xr-x root/root ./usr/share/doc/
drwxr-xr-x root/root ./usr/share/doc/tuvo-cli/
-rw-r--r-- root/root ./usr/share/doc/tuvo-cli/changelog.gz
-rw-r--r-- root/root ./usr/share/doc/tuvo-cli/copyright
drwxr-xr-x root/root ./usr/share/man/
drwxr-xr-x root/root ./usr/share/man/man1/
-rw-r--r-- root/root ./usr/share/man/man1/tuvo.1.gz" "$contents"

dpkg -x "$deb" "$root"
tuvo=$root/usr/bin/tuvo

pkg_case "the extracted program's version"
private_home_run "$work/home" "$tuvo" --version >"$work/version" 2>"$work/version.err" && status=0 || status=$?
expect_eq "exit status" 0 "$status"
expect_eq "standard output" "TUVO version $version" "$(cat "$work/version")"
expect_eq "standard error" "" "$(cat "$work/version.err")"

pkg_case "the extracted program's libraries"
needed=$(readelf -d "$tuvo" | sed -nE 's/.*\(NEEDED\).*\[(.*)\]/\1/p' | LC_ALL=C sort)
expect_eq "NEEDED" "$(words ld-linux-x86-64.so.2 libc.so.6)" "$needed"
! readelf -S "$tuvo" | grep -qE '\.debug_info|\.symtab' || pkg_fail "the program is not stripped"

# A fatal condition that the program reaches by itself: a user whose login
# name is empty, with PGUSER unset, has no role to log in as. Its call chain
# goes to the log file. run_nameless DIR [DEBUG_DIR] runs tuvo cluster status
# so, with DEBUG_DIR mounted as /usr/lib/debug (in the same private mount
# namespace) when given; the log is DIR/log.
run_nameless() {
  local dir=$1 debug=${2-}
  (
    unset PGUSER
    # shellcheck disable=SC2016 # expanded by that shell, not this one
    PGHOST=127.0.0.1 PRIVATE_HOME_NAMELESS=1 private_home_run "$dir" /bin/sh -c '
      if [ -n "$0" ]; then mount --bind "$0" /usr/lib/debug || exit 125; fi
      exec "$@"' "$debug" "$tuvo" cluster status
  ) >"$dir.out" 2>"$dir.err" && status=0 || status=$?
  cat "$dir"/home/hxAdminLogs/tuvo_cli_*.log >"$dir.log" 2>/dev/null || true
}

pkg_case "a fatal condition's trace without the debug symbols"
run_nameless "$work/fatal"
expect_eq "exit status" 2 "$status"
expect_eq "standard error" "No username provided" "$(cat "$work/fatal.err")"
expect_eq "the log's first line" "No username provided" "$(head -n 1 "$work/fatal.log")"
# Each entry of the stripped program is its offset in the file, and the
# trace ends with the program's build id, to resolve it against the debug file.
sed -n 3p "$work/fatal.log" | grep -qE $'^\ttuvo\\+0x[0-9a-f]+$' ||
  pkg_fail "the first entry's place: $(sed -n 3p "$work/fatal.log")"
expect_eq "the program's build id" "$(readelf -n "$tuvo" | sed -nE 's/.*Build ID: ([0-9a-f]+).*/\1/p')" \
  "$(sed -nE 's/^build-id tuvo ([0-9a-f]+)$/\1/p' "$work/fatal.log")"
[ "$(grep -c $'^\t' "$work/fatal.log")" -ge 5 ] || pkg_fail "a short trace: $(cat "$work/fatal.log")"

pkg_case "a fatal condition's trace with the debug symbols"
ddeb=$(dirname "$deb")/tuvo-cli-dbgsym_${version}_amd64.ddeb
if [ -f "$ddeb" ]; then
  dpkg -x "$ddeb" "$work/dbgsym"
  if [ -d /usr/lib/debug ]; then
    # Where the package installs it, in a mount namespace of its own.
    run_nameless "$work/fatal-debug" "$work/dbgsym/usr/lib/debug"
  else
    # The same file, found through the program's debug link beside it.
    link=$(readelf -p .gnu_debuglink "$tuvo" | sed -nE 's/.*\]  ([0-9a-f]+\.debug)$/\1/p')
    mkdir -p "$root/usr/bin/.debug"
    cp "$(find "$work/dbgsym/usr/lib/debug" -name '*.debug')" "$root/usr/bin/.debug/$link"
    run_nameless "$work/fatal-debug"
    rm -r "$root/usr/bin/.debug"
  fi
  expect_eq "exit status" 2 "$status"
  expect_eq "the first entry" "dbconn::(anonymous namespace)::missingSetting" "$(sed -n 2p "$work/fatal-debug.log")"
  sed -n 3p "$work/fatal-debug.log" | grep -qE $'^\t./src/dbconn/connection_settings.cpp:[0-9]+$' ||
    pkg_fail "the first entry's place: $(sed -n 3p "$work/fatal-debug.log")"
  grep -qE $'^\t./src/cmd/execute.cpp:[0-9]+$' "$work/fatal-debug.log" ||
    pkg_fail "no entry in execute.cpp: $(cat "$work/fatal-debug.log")"
  # The stripped trace's first offset, resolved against the debug file, is
  # the same place (after Fatal, inlined there).
  offset=$(sed -nE $'3s/^\ttuvo\\+(0x[0-9a-f]+)$/\\1/p' "$work/fatal.log")
  resolved=$(addr2line -i -e "$(find "$work/dbgsym/usr/lib/debug" -name '*.debug')" "$offset" | sed 's/ (discriminator [0-9]*)//')
  # addr2line puts the build directory before the trace's ./src/...
  place=/$(sed -n 3p "$work/fatal-debug.log" | tr -d '\t' | sed 's|^\./||')
  awk -v p="$place" 'substr($0, length($0) - length(p) + 1) == p { f = 1 } END { exit !f }' <<<"$resolved" ||
    pkg_fail "offset $offset resolves to: $resolved, not $place"
else
  pkg_fail "no $ddeb"
fi

pkg_case "the manual page through man -l"
page=$root/usr/share/man/man1/tuvo.1.gz
MANWIDTH=80 MANPAGER=cat man --warnings -E UTF-8 -l "$page" >"$work/man.txt" 2>"$work/man.err" && status=0 || status=$?
expect_eq "exit status" 0 "$status"
expect_eq "warnings" "" "$(cat "$work/man.err")"
grep -q '^ *tuvo - control the TUVO service on every host' "$work/man.txt" || pkg_fail "no NAME line"
grep -q "tuvo-cli $version" "$work/man.txt" || pkg_fail "the page does not name version $version"
for section in SYNOPSIS DESCRIPTION COMMANDS OPTIONS ENVIRONMENT 'EXIT STATUS' FILES 'HOST KEYS' EXAMPLES; do
  grep -qx "$section" "$work/man.txt" || pkg_fail "no section $section"
done
# Read whole before grep -q looks: it stops at the first match, and under
# pipefail a reader that is still writing would fail the check.
environment=$(man_section <(man_text "$page") ENVIRONMENT)
for variable in TUVO_HOME TUVO_BASE TUVO_CONF HXHOME JAVA_HOME TUVO_PROTOCOL TUVO_PORT TUVO_SSL_CACERT \
  TUVO_SSL_CERT TUVO_SSL_KEY TUVO_HOST_TIMEOUT PGUSER PGHOST PGPORT PGKRBSRVNAME PGSSLMODE PGPASSWORD PGPASSFILE \
  PGCONNECT_TIMEOUT PGSERVICE PGAPPNAME; do
  grep -qE "^ {7}(.*, )?$variable(,|$)" <<<"$environment" ||
    pkg_fail "ENVIRONMENT has no item for $variable"
done
grep -q 'StrictHostKeyChecking=accept-new' "$work/man.txt" || pkg_fail "no host-key policy"
grep -q 'hxAdminLogs/tuvo_cli_YYYYMMDD.log' "$work/man.txt" || pkg_fail "no log file"

pkg_case "the manual page against the extracted program's help"
bash "$here/man_page_test.sh" "$tuvo" "$page" || pkg_fail "man_page_test.sh failed"

pkg_case "the completion of the extracted package"
bash "$here/completion_test.sh" "$root/usr/share/bash-completion/completions/tuvo" "$tuvo" ||
  pkg_fail "completion_test.sh failed"

pkg_case "bash-completion loads the completion from where the package puts it"
loaded=$(XDG_DATA_DIRS=$root/usr/share BASH_COMPLETION_USER_DIR=$work/none bash --norc --noprofile -c '
  source /usr/share/bash-completion/bash_completion
  _completion_loader tuvo
  complete -p tuvo' 2>&1) || true
expect_eq "complete -p tuvo" "complete -F _tuvo tuvo" "$loaded"

pkg_case "changelog and copyright"
changelog_version=$(zcat "$root/usr/share/doc/tuvo-cli/changelog.gz" | dpkg-parsechangelog -l - -S Version)
expect_eq "the changelog's latest version" "$version" "$changelog_version"
grep -q '^Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/$' \
  "$root/usr/share/doc/tuvo-cli/copyright" || pkg_fail "the copyright file is not in the machine-readable format"

pkg_case "debug symbols beside the package"
if [ -f "$ddeb" ]; then
  id=$(readelf -n "$tuvo" | sed -nE 's/.*Build ID: ([0-9a-f]+)/\1/p')
  expect_eq "debug file" "./usr/lib/debug/.build-id/${id:0:2}/${id:2}.debug" \
    "$(dpkg-deb --contents "$ddeb" | awk '$6 ~ /\.debug$/ { print $6 }')"
else
  pkg_fail "no $ddeb"
fi

pkg_case "the debug symbols package's contents"
if [ -f "$ddeb" ]; then
  expect_eq "the list of contents" "drwxr-xr-x root/root ./
drwxr-xr-x root/root ./usr/
drwxr-xr-x root/root ./usr/lib/
drwxr-xr-x root/root ./usr/lib/debug/
drwxr-xr-x root/root ./usr/lib/debug/.build-id/
drwxr-xr-x root/root ./usr/lib/debug/.build-id/${id:0:2}/
-rw-r--r-- root/root ./usr/lib/debug/.build-id/${id:0:2}/${id:2}.debug
drwxr-xr-x root/root ./usr/share/
drwxr-xr-x root/root ./usr/share/doc/
lrwxrwxrwx root/root ./usr/share/doc/tuvo-cli-dbgsym -> tuvo-cli" \
    "$(dpkg-deb --contents "$ddeb" | awk '{ $3 = $4 = $5 = ""; print }' | tr -s ' ')"
fi

pkg_case "every time stamp is the changelog's date"
epoch=${SOURCE_DATE_EPOCH:-$(dpkg-parsechangelog -l "$here/../../packaging/debian/changelog" -S Timestamp)}
stamp=$(date -u -d "@$epoch" '+%Y-%m-%d %H:%M')
ar_stamp=$(date -u -d "@$epoch" '+%b %-d %H:%M %Y')
for package in "$deb" "$ddeb"; do
  [ -f "$package" ] || continue
  other=$(TZ=UTC dpkg-deb --contents "$package" | awk -v stamp="$stamp" '$4 " " $5 != stamp')
  expect_eq "files not dated $stamp in $(basename "$package")" "" "$other"
  other=$(TZ=UTC ar tv "$package" | awk -v stamp="$ar_stamp" '$4 " " $5 " " $6 " " $7 != stamp')
  expect_eq "ar members not dated $ar_stamp in $(basename "$package")" "" "$other"
done

page_date=$(zcat "$root/usr/share/man/man1/tuvo.1.gz" | sed -nE 's/^\.TH "tuvo" "1" "([^"]*)".*/\1/p')
expect_eq "the manual page's date" "$(date -u -d "@$epoch" +%Y-%m-%d)" "$page_date"

# Every file of the package is in its md5sums, by its path in the package,
# with the sum of what dpkg unpacks: what debsums checks once it is
# installed.
pkg_case "md5sums against the files"
for package in "$deb" "$ddeb"; do
  [ -f "$package" ] || continue
  unpacked=$work/sums/$(basename "$package")
  mkdir -p "$unpacked"
  dpkg-deb --raw-extract "$package" "$unpacked"
  listed=$(awk '{ print $2 }' "$unpacked/DEBIAN/md5sums" | LC_ALL=C sort)
  files=$(cd "$unpacked" && find . -path ./DEBIAN -prune -o -type f -printf '%P\n' | LC_ALL=C sort)
  expect_eq "files listed in $(basename "$package")'s md5sums" "$files" "$listed"
  (cd "$unpacked" && md5sum --check --quiet DEBIAN/md5sums) >&2 || pkg_fail "$(basename "$package"): a sum differs"
done

pkg_case "lintian, pedantic, on both packages"
# lintian leaves its ELF caches (mldbm-elf-*) in TMPDIR: here, the work folder.
mkdir "$work/lintian-tmp"
TMPDIR=$work/lintian-tmp lintian --pedantic --fail-on error,warning --display-info "$deb" "$ddeb" >"$work/lintian" 2>&1 &&
  status=0 || status=$?
grep -v 'running with root privileges' "$work/lintian" || true
expect_eq "lintian's exit status" 0 "$status"
grep -E '^[EW]: ' "$work/lintian" >&2 && pkg_fail "lintian reports errors or warnings"

# The same sources in a folder of another name and length, built under
# umask 002 (CI's first build is under 022): every byte of both packages
# the same. The sources are the files git knows of, as they are now.
pkg_case "a second build elsewhere gives the same bytes"
source_dir=$(cd "$here/../.." && pwd)
other=$work/a-second-build.of.tuvo-cli
mkdir -p "$other"
(cd "$source_dir" && git ls-files -z --cached --others --exclude-standard |
  while IFS= read -r -d '' file; do if [ -e "$file" ]; then printf '%s\0' "$file"; fi; done |
  tar --null -T - -cf -) |
  tar -xf - -C "$other"
if (umask 002 && bash "$other/scripts/package.sh") >"$work/second-build.log" 2>&1; then
  for made in "$deb" "$ddeb"; do
    cmp "$made" "$other/build/package/$(basename "$made")" >&2 ||
      pkg_fail "$(basename "$made") differs between the two builds"
  done
else
  tail -n 30 "$work/second-build.log" >&2
  pkg_fail "the second build failed"
fi

pkg_finish
