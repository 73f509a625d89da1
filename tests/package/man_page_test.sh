#!/usr/bin/env bash
# The manual page lists the commands and flags that the program's own help
# texts list: the same cluster commands, each with the same flags (short
# and long name, and whether it takes a value), and tuvo's own options.
# The help flag, which every command has, is documented once, in OPTIONS.
# Examples and the texts the program prints are literal blocks: at 60 and
# 80 columns every line of them shows whole, as it can be pasted.
#
# Usage: man_page_test.sh TUVO_BINARY MAN_PAGE (roff, or gzipped roff)
# Needs root for the program's private home; exit status 77 skips.
set -euo pipefail
# shellcheck source=tests/package/lib.sh
source "$(dirname "$0")/lib.sh"

if [ $# -ne 2 ]; then
  echo "usage: $0 TUVO_BINARY MAN_PAGE" >&2
  exit 2
fi
tuvo=$(readlink -f "$1")
page=$(readlink -f "$2")
if why=$(private_home_unavailable) && [ -n "$why" ]; then
  echo "SKIP: $why"
  exit "$PKG_SKIP"
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
collect_help "$tuvo" "$work/help" || { echo "FAIL: the help texts of $tuvo cannot be read" >&2; exit 1; }
man_text "$page" >"$work/man.txt"

pkg_case "the help lists the cluster commands"
[ "$(wc -l <"$work/help/commands")" -ge 11 ] || pkg_fail "only $(wc -l <"$work/help/commands") commands read from the help"

pkg_case "the same cluster commands"
expect_eq "COMMANDS against tuvo cluster --help" "$(cat "$work/help/commands")" "$(man_commands "$work/man.txt")"

while read -r command; do
  pkg_case "the flags of $command"
  grep -qx -- '-h --help -' "$work/help/flags.$command" || pkg_fail "tuvo cluster $command --help lacks the help flag"
  expect_eq "the flags under $command against tuvo cluster $command --help" \
    "$(grep -vx -- '-h --help -' "$work/help/flags.$command" || true)" \
    "$(man_command_flags "$work/man.txt" "$command")"
done <"$work/help/commands"

pkg_case "tuvo's own options"
expect_eq "OPTIONS against tuvo --help" "$(cat "$work/help/flags.root")" "$(man_options "$work/man.txt")"

pkg_case "cluster takes only the help flag"
expect_eq "tuvo cluster --help flags" "-h --help -" "$(cat "$work/help/flags.cluster")"

pkg_case "examples and program texts stay whole at 60 and 80 columns"
literal_lines "$page" >"$work/literal"
[ "$(wc -l <"$work/literal")" -ge 20 ] || pkg_fail "only $(wc -l <"$work/literal") lines in literal blocks"
for width in 60 80; do
  MANWIDTH=$width MANPAGER=cat man --warnings -E UTF-8 -l "$page" 2>"$work/warnings.$width" | col -bx | trimmed >"$work/shown.$width"
  expect_eq "warnings at $width columns" "" "$(cat "$work/warnings.$width")"
  missing=$(trimmed <"$work/literal" | sed '/^$/d' | grep -vxF -f "$work/shown.$width" || true)
  expect_eq "literal lines not shown whole at $width columns" "" "$missing"
done

pkg_case "every example is a literal block"
# An example line outside a literal block would be filled and could be
# split: a "$ " or export line anywhere, and any indented line of EXAMPLES.
trimmed <"$work/literal" >"$work/literal.trimmed"
outside=$({ trimmed <"$work/man.txt" | grep -E '^(\$ |export )'
  man_section "$work/man.txt" EXAMPLES | grep -E '^ {8,}[^ ]' | trimmed; } | grep -vxF -f "$work/literal.trimmed" || true)
expect_eq "example lines outside literal blocks" "" "$outside"

pkg_finish
