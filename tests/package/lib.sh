# shellcheck shell=bash
# Helpers for the tests of what is installed beside the program: the manual
# page, the bash completion and the Debian package. Sourced by *_test.sh.
#
# A case starts with pkg_case NAME; a failed expectation marks it failed and
# the script goes on; pkg_finish reports and sets the exit status. Exit
# status 77 means skipped.

# shellcheck disable=SC2034 # read by the scripts that source this one
PKG_SKIP=77
PKG_FAILED=()
PKG_CASE=""
PKG_CASES=0

pkg_case() {
  PKG_CASE=$1
  PKG_CASES=$((PKG_CASES + 1))
}

pkg_fail() {
  echo "FAIL [$PKG_CASE]: $*" >&2
  case " ${PKG_FAILED[*]} " in *" [$PKG_CASE] "*) ;; *) PKG_FAILED+=("[$PKG_CASE]") ;; esac
}

# expect_eq WHAT EXPECTED ACTUAL
expect_eq() {
  [ "$2" = "$3" ] && return 0
  pkg_fail "$1 differs (--- expected, +++ actual)"
  diff -u <(printf '%s\n' "$2") <(printf '%s\n' "$3") | sed '1,2d' | head -n 40 >&2 || true
}

# The words given, one a line, sorted.
words() { printf '%s\n' "$@" | sed '/^$/d' | LC_ALL=C sort; }

pkg_finish() {
  if [ ${#PKG_FAILED[@]} -gt 0 ]; then
    echo "FAILED: ${#PKG_FAILED[@]} of $PKG_CASES cases: ${PKG_FAILED[*]}" >&2
    exit 1
  fi
  echo "PASSED: $PKG_CASES cases"
  exit 0
}

# private_home_unavailable and private_home_run.
# shellcheck source=tests/support/private_home.sh
source "$(dirname "${BASH_SOURCE[0]}")/../support/private_home.sh"

# collect_help TUVO DIR: the help texts of the program, as DIR/help.root,
# DIR/help.cluster and DIR/help.cluster.<command>, and the lists read from
# them: DIR/commands (the cluster commands, one a line, sorted) and
# DIR/flags.<path> (path root, cluster or a command), one flag a line as
# "SHORT LONG VALUE" (VALUE is "value" for a flag that takes one, else "-"),
# sorted. False when a help text cannot be had.
collect_help() {
  local tuvo=$1 dir=$2 command
  mkdir -p "$dir"
  # shellcheck disable=SC2016 # expanded by that bash, not this one
  private_home_run "$dir/private" bash -c '
    set -e
    tuvo=$1 dir=$2
    "$tuvo" --help >"$dir/help.root"
    "$tuvo" cluster --help >"$dir/help.cluster"
    for command in $(sed -n "/^List of Commands:\$/,/^\$/p" "$dir/help.cluster" | awk "NR > 1 && NF { print \$1 }"); do
      "$tuvo" cluster "$command" --help >"$dir/help.cluster.$command"
    done' _ "$tuvo" "$dir" || return 1
  help_commands "$dir/help.cluster" >"$dir/commands"
  help_flags "$dir/help.root" >"$dir/flags.root"
  help_flags "$dir/help.cluster" >"$dir/flags.cluster"
  while read -r command; do
    help_flags "$dir/help.cluster.$command" >"$dir/flags.$command"
  done <"$dir/commands"
}

# The names under "List of Commands:" of a help text, sorted.
help_commands() {
  sed -n '/^List of Commands:$/,/^$/p' "$1" | awk 'NR > 1 && NF { print $1 }' | LC_ALL=C sort
}

# The flags under "Flags:" of a help text, as "SHORT LONG VALUE", sorted.
help_flags() {
  sed -n '/^Flags:$/,/^$/p' "$1" | grep -E '^ +-' |
    sed -E 's/^ +(-([A-Za-z0-9]), )?(--[a-z-]+)( ([a-z]+))?(  .*)?$/-\2 \3 \5/' |
    awk '{ short = $1 == "-" ? "-" : $1; print short, $2, (NF > 2 ? "value" : "-") }' | LC_ALL=C sort
}

# man_text PAGE: the manual page as man shows it, in plain ASCII, on lines
# wide enough that no item wraps.
man_text() {
  MANWIDTH=200 MANPAGER=cat PAGER=cat man -E ascii -l "$1" | col -bx
}

# The lines of one section (its heading left out) of a man_text output.
man_section() {
  awk -v name="$2" '/^[A-Z][A-Z ]*$/ { inside = $0 == name; next } inside' "$1"
}

# The commands of the COMMANDS section of a man_text output: the items that
# are one word, sorted.
man_commands() {
  man_section "$1" COMMANDS | grep -E '^ {7}[a-z]+$' | awk '{ print $1 }' | LC_ALL=C sort
}

# man_command_flags TEXT COMMAND: the flag items under COMMAND in the
# COMMANDS section, as "SHORT LONG VALUE", sorted.
man_command_flags() {
  man_section "$1" COMMANDS |
    awk -v name="$2" '
      # mawk knows no {7}: the items are indented by seven blanks.
      /^       [a-z]+$/ { inside = $1 == name; next }
      /^       [^ ]/ { inside = 0 }
      inside' |
    grep -E '^ {11}-' | man_flag_items
}

# The flag items of the OPTIONS section of a man_text output.
man_options() {
  man_section "$1" OPTIONS | grep -E '^ {7}-' | man_flag_items
}

man_flag_items() {
  sed -E 's/^ +(-([A-Za-z0-9]), )?(--[a-z-]+)( ([a-z]+))?$/-\2 \3 \5/' |
    awk '{ print $1, $2, (NF > 2 ? "value" : "-") }' | LC_ALL=C sort
}

# literal_lines PAGE: the lines of the page's literal blocks (.nf to .fi),
# roff escapes undone, as man must show them.
literal_lines() {
  gzip -dcf "$1" | awk '/^\.nf/ { inside = 1; next } /^\.fi/ { inside = 0; next } inside && !/^\./' |
    sed -e 's/\\&//g' -e 's/\\e/\\/g' -e "s/\\\\(aq/'/g" -e 's/\\-/-/g'
}

# Lines without their leading and trailing blanks.
trimmed() { sed -E 's/^[[:space:]]+//; s/[[:space:]]+$//'; }
