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
# folder elsewhere, for reload's --server; and one whose names need quoting.
base=$work/base
mkdir -p "$base/servers/east" "$base/servers/west" "$work/empty/servers"
touch "$base/servers/notes.txt"
quoted=$work/quoted
mkdir -p "$quoted/servers/east" "$quoted/servers/my server" "$quoted/servers/it's \"x\""

# The words of a command line as bash hands them to a completion function:
# split at unquoted blanks, quotes and backslashes kept as typed, and = and
# : words of their own (they are in COMP_WORDBREAKS), so that --server=ea is
# --server, = and ea. A line ending in a blank completes a new word.
cat >"$work/complete.bash" <<'SCRIPT'
source "$1"
line=$2
COMP_WORDS=()
word='' quote='' started=0
for ((i = 0; i < ${#line}; i++)); do
  c=${line:i:1}
  if [ -n "$quote" ]; then
    word+=$c
    if [ "$c" = "$quote" ]; then
      quote=''
    elif [ "$c" = "\\" ] && [ "$quote" = '"' ]; then
      i=$((i + 1))
      word+=${line:i:1}
    fi
    continue
  fi
  case $c in
    ' ')
      [ "$started" = 1 ] && COMP_WORDS+=("$word")
      word='' started=0 ;;
    '=' | ':')
      [ "$started" = 1 ] && COMP_WORDS+=("$word")
      COMP_WORDS+=("$c")
      word='' started=0 ;;
    "\\")
      word+=$c${line:i+1:1}
      i=$((i + 1))
      started=1 ;;
    "'" | '"')
      quote=$c
      word+=$c
      started=1 ;;
    *)
      word+=$c
      started=1 ;;
  esac
done
if [ "$started" = 1 ] || [[ $line == *" " ]]; then COMP_WORDS+=("$word"); fi
COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
COMP_LINE=$line
COMP_POINT=${#line}
registered=$(complete -p tuvo) || { echo "no completion for tuvo" >&2; exit 1; }
function=$(sed -E "s/.*-F ([^ ]+).*/\1/" <<<"$registered")
"$function" tuvo "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
printf "%s\n" "${COMPREPLY[@]}"
SCRIPT

# complete_line LINE [VAR=VALUE...]: the words offered for LINE, the cursor
# at its end, one a line, sorted. Runs in a clean bash that has read only
# the completion file.
complete_line() {
  local line=$1
  shift
  env -i PATH="$PATH" "$@" bash --norc --noprofile "$work/complete.bash" "$completion" "$line" |
    sed '/^$/d' | LC_ALL=C sort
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
  "tuvo cluster reload --server=|east west|TUVO_BASE=$base"
  "tuvo cluster reload --server=w|west|TUVO_BASE=$base"
  "tuvo cluster reload -s=e|east|TUVO_BASE=$base"
  "tuvo cluster reload -as w|west|TUVO_BASE=$base"
  "tuvo cluster reload --server=west --|--auto --help --profile --server|"
  "tuvo cluster reload --server=west ||TUVO_BASE=$base"
  "tuvo cluster reload --profile=||TUVO_BASE=$base"
  "tuvo cluster reload --profile=sa||TUVO_BASE=$base"
  "tuvo cluster reload --profile=sales -|--auto --help --profile --server -a -h -p -s|"
  "tuvo cluster reload --auto=||"
  "tuvo cluster sync --delete=true --|--delete --help|"
  "tuvo -- ||"
  "tuvo -- --||"
  "tuvo cluster -- ||"
  "tuvo cluster -- st||"
  "tuvo cluster reload -- --||"
  "tuvo cluster reload -- -||"
  "tuvo cluster reload -- --server ||TUVO_BASE=$base"
  "tuvo cluster sync -- -||"
  "tuvo cluster reload -a -- ||TUVO_BASE=$base"
)
for entry in "${cases[@]}"; do
  IFS='|' read -r line expected environment <<<"$entry"
  pkg_case "[$line]"
  # shellcheck disable=SC2086
  expect_eq "words offered" "$(words $expected)" "$(complete_line "$line" $environment)"
done

# A server name is offered as the shell reads it back: escaped after a bare
# word, and as the text inside the quote that the word opens (readline
# closes it).
# line | expected replies, separated by ";"
quoted_cases=(
  "tuvo cluster reload --server m|my\\ server"
  "tuvo cluster reload --server my\\ |my\\ server"
  "tuvo cluster reload --server=my\\ s|my\\ server"
  "tuvo cluster reload --server \"my|my server"
  "tuvo cluster reload --server 'my s|my server"
  "tuvo cluster reload --server it|it\\'s\\ \\\"x\\\""
  "tuvo cluster reload --server 'it|it'\\''s \"x\""
  "tuvo cluster reload --server \"it|it's \\\"x\\\""
  "tuvo cluster reload --server \"|east;it's \\\"x\\\";my server"
  "tuvo cluster reload --server my\\ x|"
)
for entry in "${quoted_cases[@]}"; do
  IFS='|' read -r line expected <<<"$entry"
  pkg_case "[$line]"
  expect_eq "replies" "$(tr ';' '\n' <<<"$expected" | sed '/^$/d' | LC_ALL=C sort)" \
    "$(complete_line "$line" TUVO_BASE="$quoted")"
done

# What a person sees: the line in a real terminal after Tab, through
# readline's own insertion (quoting, the closing quote, the text after =).
if ! command -v tmux >/dev/null; then
  echo "SKIP (the completion in a terminal): no tmux"
else
  # A socket of its own in the work folder, which tmux leaves behind when
  # the server ends: the folder goes with it on every way out.
  socket=$work/tmux.socket
  trap 'tmux -S "$socket" kill-server 2>/dev/null; rm -rf "$work"' EXIT
  tmux -S "$socket" -f /dev/null new-session -d -x 160 -y 10 \
    env -i PATH="$PATH" TERM=xterm HOME="$work" HISTFILE= TUVO_BASE="$quoted" PS1='$ ' bash --norc --noprofile -i
  tmux -S "$socket" send-keys "source $(printf '%q' "$completion"); clear" Enter
  # screen_line TEXT [exact]: the prompt line once it begins with TEXT (is
  # TEXT, with "exact"), or the last one seen after 10 s. capture-pane drops
  # trailing blanks, so an empty prompt reads "$".
  screen_line() {
    local seen='' deadline=$((SECONDS + 10))
    while :; do
      seen=$(tmux -S "$socket" capture-pane -p | grep -E '^[$]( |$)' | tail -n 1 | sed 's/ *$//' || true)
      if [ "${2:-}" = exact ]; then
        [ "$seen" = "$1" ] && break
      else
        [[ $seen == "$1"* ]] && break
      fi
      [ "$SECONDS" -ge "$deadline" ] && break
      sleep 0.1
    done
    printf '%s' "$seen"
  }
  # typed | the line after Tab
  terminal_cases=(
    "tuvo cluster reload --server my|tuvo cluster reload --server my\\ server"
    "tuvo cluster reload --server \"my|tuvo cluster reload --server \"my server\""
    "tuvo cluster reload --server=e|tuvo cluster reload --server=east"
    "tuvo cluster reload -- --a|tuvo cluster reload -- --a"
  )
  for entry in "${terminal_cases[@]}"; do
    IFS='|' read -r typed expected <<<"$entry"
    pkg_case "[$typed<Tab>] in a terminal"
    screen_line '$' exact >/dev/null
    tmux -S "$socket" send-keys -l "$typed"
    screen_line "\$ $typed" >/dev/null
    tmux -S "$socket" send-keys Tab
    # Nothing to insert leaves the line as typed: give readline its time.
    [ "$typed" = "$expected" ] && sleep 0.5
    expect_eq "the line" "\$ $expected" "$(screen_line "\$ $expected")"
    tmux -S "$socket" send-keys C-e C-u
  done
fi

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
