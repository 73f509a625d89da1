#!/usr/bin/env bash
# What a person at a real terminal (tmux) sees of two lines tuvo writes
# outside a run: a mistyped command or flag whose word holds an escape
# sequence shows it as \xHH, and the window keeps its title; Ctrl-D at the
# reload question puts the cancellation on a line of its own, while an
# answer ended by Enter gets no extra line. Into a pipe both are the bytes
# they always were.
set -uo pipefail
source "$(dirname "$0")/lib.sh"
e2e_init "$@"
command -v tmux >/dev/null || { echo "SKIP: no tmux"; exit "$E2E_SKIP"; }
e2e_up standby-alone 2

TITLE=$'\e]2;owned\a'
SHOWN='\x1b]2;owned\x07'
RUN=$E2E_OUT/run.sh
# A server of its own for each pane: a server told to end may still take
# a moment to go.
PANES=0
tm() { tmux -L "tuvo-e2e-terminal-lines-$$-$PANES" -f /dev/null "$@"; }
trap 'tm kill-server 2>/dev/null; rm -f "${TMUX_TMPDIR:-/tmp}/tmux-$(id -u)/tuvo-e2e-terminal-lines-$$-"*; e2e_cleanup' EXIT

# pane: a fresh terminal running an interactive shell, titled "start".
pane() {
  tm kill-server 2>/dev/null
  PANES=$((PANES + 1))
  tm new-session -d -x 200 -y 20 -s t env -i PATH="$PATH" HOME="$E2E_DECOY_HOME" TERM=screen PS1='$ ' \
    bash --norc --noprofile -i
  tm select-pane -t t -T start
}

# type_run VAR=VALUE... -- ARGS: the pane's shell runs tuvo with ARGS on
# the coordinator, after a line ==start== (the rows after it are tuvo's).
# Without timeout(1) around it, which would take it out of the terminal's
# foreground; the pane ends at the latest with its server.
type_run() {
  local -a vars=()
  while [ $# -gt 0 ] && [ "$1" != -- ]; do vars+=("$1"); shift; done
  shift
  printf 'echo ==start==; bash %q coord %q' "$TC" "$E2E_CLUSTER" > "$RUN"
  printf ' %q' "${E2E_CLEAN_ENV[@]}" "${vars[@]}" "$TUVO_BIN" "$@" >> "$RUN"
  printf '; echo "==status $?=="\n' >> "$RUN"
  tm send-keys -t t -l "bash $(printf %q "$RUN")"
  tm send-keys -t t Enter
}

# wait_screen TEXT: until a row of the screen holds TEXT (bounded, far above
# what a busy machine takes).
wait_screen() {
  local i
  for ((i = 0; i < 600; i++)); do
    tm capture-pane -p -t t | grep -qF -- "$1" && return 0
    sleep 0.1
  done
  e2e_fail "[$1] never appeared on the screen"
  tm capture-pane -p -t t >&2
  return 1
}

# screen: tuvo's rows, from the one after ==start== to the one before the status.
screen() {
  tm capture-pane -p -t t | awk '$0 == "==start==" { on = 1; next } /^==status / { on = 0 } on'
}

expect_screen() {
  local got
  got=$(screen)
  [ "$got" = "$1" ] || { e2e_fail "the screen differs"; diff -u <(printf '%s\n' "$1") <(printf '%s\n' "$got") >&2; }
}

while IFS='|' read -r -u 3 label args typed shown; do
  e2e_case "$label"
  read -ra words <<< "${args//@/$TITLE}"
  typed=${typed//@/$TITLE} shown=${shown//@/$SHOWN}
  pane
  type_run -- "${words[@]}"
  wait_screen "==status 1=="
  expect_eq "the error line on the screen" "$shown" "$(screen | head -n 1)"
  expect_eq "the window's title" start "$(tm display-message -p -t t '#{pane_title}')"
  # Into a pipe, the bytes as typed.
  tuvo_run -- "${words[@]}"
  expect_status 1
  expect_eq "standard output" "" "$(cat "$E2E_OUT/stdout")"
  expect_eq "the error line into a pipe" "$typed" "$(head -n 1 "$E2E_OUT/stderr")"
done 3<<'EOF'
an unknown cluster command|cluster st@|Error: unknown command "st@" for "tuvo cluster"|Error: unknown command "st@" for "tuvo cluster"
an unknown command|@|Error: unknown command "@" for "tuvo"|Error: unknown command "@" for "tuvo"
an unknown flag|cluster status --x@|Error: unknown flag: --x@|Error: unknown flag: --x@
EOF
# The rows after the error line are the usage, as into a pipe.
e2e_case "the rest of the unknown command's lines"
pane
type_run -- cluster "st$TITLE"
wait_screen "==status 1=="
expect_screen "Error: unknown command \"st$SHOWN\" for \"tuvo cluster\"
Run 'tuvo cluster --help' for usage."

QUESTION="Do you really want to reload profile(s) and terminate all related queries? Yy|Nn (default=N):"
e2e_case "Ctrl-D at the reload question"
pane
type_run "TUVO_BASE=$TUVO_BASE" -- cluster reload -p p -s s
wait_screen "Yy|Nn (default=N):"
tm send-keys -t t C-d
wait_screen "==status 1=="
expect_screen "$QUESTION
Error: tuvo reload cancelled"

e2e_case "n and Enter at the reload question: no empty line"
pane
type_run "TUVO_BASE=$TUVO_BASE" -- cluster reload -p p -s s
wait_screen "Yy|Nn (default=N):"
tm send-keys -t t n Enter
wait_screen "==status 1=="
expect_screen "${QUESTION}n
Error: tuvo reload cancelled"
for h in $E2E_HOSTS; do expect_eq "requests to the endpoint of $h" "" "$(reloads_of "$h")"; done
tm kill-server

e2e_finish
