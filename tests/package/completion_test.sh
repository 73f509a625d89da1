#!/usr/bin/env bash
# The bash completion, called as bash calls it: COMP_WORDS and COMP_CWORD
# set for a command line, then the function that `complete -p tuvo` names;
# COMPREPLY is compared with the expected words. With a tuvo binary it also
# checks that the commands and flags offered are those of its help texts.
#
# Usage: completion_test.sh COMPLETION_FILE [TUVO_BINARY]
set -euo pipefail
# shellcheck source=tests/package/lib.sh
source "$(dirname "$0")/lib.sh"

if [ $# -lt 1 ] || [ $# -gt 2 ]; then
  echo "usage: $0 COMPLETION_FILE [TUVO_BINARY]" >&2
  exit 2
fi
completion=$(readlink -f "$1")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# A base directory with two server directories, a file and an empty servers
# folder elsewhere, for reload's --server.
base=$work/base
mkdir -p "$base/servers/east" "$base/servers/west" "$work/empty/servers"
touch "$base/servers/notes.txt"

# complete_line LINE [VAR=VALUE...]: the words offered for LINE, the cursor
# at its end, one a line, sorted. A line ending in a blank completes a new
# word. Runs in a clean bash that has read only the completion file.
complete_line() {
  local line=$1
  shift
  # shellcheck disable=SC2016 # expanded by that bash, not this one
  env -i PATH="$PATH" "$@" bash --norc --noprofile -c '
    source "$1"
    line=$2
    read -r -a COMP_WORDS <<<"$line"
    [[ $line == *" " ]] && COMP_WORDS+=("")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMP_LINE=$line
    COMP_POINT=${#line}
    registered=$(complete -p tuvo) || { echo "no completion for tuvo" >&2; exit 1; }
    function=$(sed -E "s/.*-F ([^ ]+).*/\1/" <<<"$registered")
    "$function" tuvo "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
    printf "%s\n" "${COMPREPLY[@]}"' _ "$completion" "$line" | sed '/^$/d' | LC_ALL=C sort
}

commands='init migrate prepare register reload reset restart start status stop sync'

# line | expected words | extra environment
cases=(
  "tuvo |cluster|"
  "tuvo cl|cluster|"
  "tuvo x||"
  "tuvo --|--help --version|"
  "tuvo -|--help --version -h -v|"
  "tuvo cluster |$commands|"
  "tuvo cluster re|register reload reset restart|"
  "tuvo cluster st|start status stop|"
  "tuvo cluster --|--help|"
  "tuvo cluster reload --|--auto --help --profile --server|"
  "tuvo cluster reload -|--auto --help --profile --server -a -h -p -s|"
  "tuvo cluster reload --p|--profile|"
  "tuvo cluster sync --|--delete --help|"
  "tuvo cluster start --|--help|"
  "tuvo cluster migrate -|--help -h|"
  "tuvo cluster start ||"
  "tuvo cluster reload --auto ||"
  "tuvo cluster reload --profile ||TUVO_BASE=$base"
  "tuvo cluster reload --server |east west|TUVO_BASE=$base"
  "tuvo cluster reload -s w|west|TUVO_BASE=$base"
  "tuvo cluster reload -a -p sales --server |east west|TUVO_BASE=$base"
  "tuvo cluster reload --server ||TUVO_BASE=$work/empty"
  "tuvo cluster reload --server ||"
  "tuvo cluster reload --profile start --|--auto --help --profile --server|"
  "tuvo cluster sync -d --|--delete --help|"
)
for entry in "${cases[@]}"; do
  IFS='|' read -r line expected environment <<<"$entry"
  pkg_case "[$line]"
  # shellcheck disable=SC2086
  expect_eq "words offered" "$(words $expected)" "$(complete_line "$line" $environment)"
done

if [ $# -eq 2 ]; then
  if why=$(private_home_unavailable) && [ -n "$why" ]; then
    echo "SKIP (the comparison with the help texts): $why"
  else
    collect_help "$(readlink -f "$2")" "$work/help" || { echo "FAIL: the help texts cannot be read" >&2; exit 1; }
    pkg_case "the commands of tuvo cluster --help"
    expect_eq "tuvo cluster <Tab>" "$(cat "$work/help/commands")" "$(complete_line "tuvo cluster ")"
    while read -r command; do
      pkg_case "the flags of tuvo cluster $command --help"
      expect_eq "tuvo cluster $command -<Tab>" \
        "$(awk '{ if ($1 != "-") print $1; print $2 }' "$work/help/flags.$command" | LC_ALL=C sort)" \
        "$(complete_line "tuvo cluster $command -")"
    done <"$work/help/commands"
    pkg_case "the flags of tuvo --help"
    expect_eq "tuvo -<Tab>" "$(awk '{ if ($1 != "-") print $1; print $2 }' "$work/help/flags.root" | LC_ALL=C sort)" \
      "$(complete_line "tuvo -")"
  fi
fi

pkg_finish
