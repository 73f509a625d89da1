#!/usr/bin/env bash
# The live status line, seen through a real pseudo-terminal: on standard
# error when it is a terminal and TERM can redraw, after a second, redrawn
# in place and erased so that what stays on the screen is exactly the usual
# output; never in the log file, never on a pipe, and a pipe on the other
# stream gets the very bytes it gets without any terminal.
set -uo pipefail
source "$(dirname "$0")/lib.sh"
e2e_init "$@"
e2e_up standby-alone 2

ENV=("TUVO_HOME=$TUVO_HOME" "TUVO_BASE=$TUVO_BASE")
PTY_RUN="$E2E_SRC/tests/e2e/pty_run.py"
ESC=$'\e'
# How long the hanging host is given: long enough for the others to answer
# on a busy, small machine.
LIMIT=4.5

# pty_tuvo STREAM VAR=VALUE... -- ARGS...: as tuvo_run, with STREAM on a
# terminal and the other stream on a pipe. Leaves $E2E_OUT/raw (what the
# terminal got), screen (what stays on it), piped, and $STATUS.
pty_tuvo() {
  local stream=$1
  shift
  tuvo_words "$@"
  STATUS=0
  bash "$TC" coord "$E2E_CLUSTER" python3 "$PTY_RUN" "$stream" "$E2E_OUT/raw" "$E2E_OUT/screen" "$E2E_OUT/piped" -- \
    "${TUVO_WORDS[@]}" </dev/null || STATUS=$?
}

expect_same() { # WHAT FILE EXPECTED-FILE: byte for byte
  cmp -s "$2" "$3" || { e2e_fail "$1 differs"; diff -u "$3" "$2" | cat -A | head -n 20 >&2; }
}

# The redraws on the terminal, one per line, without the "\r" before and
# "ESC[J\r" after them.
draws() { tr '\r' '\n' < "$E2E_OUT/raw" | sed -n "s/$ESC\[J\$//p" | grep -a ' done, '; }
# expect_draws FORM: the line was drawn, every redraw in FORM (an extended
# regular expression); false when nothing was drawn. The redraws are left
# in $E2E_OUT/draws.
expect_draws() {
  draws > "$E2E_OUT/draws"
  if [ ! -s "$E2E_OUT/draws" ]; then
    e2e_fail "no status line was drawn"
    return 1
  fi
  grep -aqvE "$1" "$E2E_OUT/draws" &&
    e2e_fail "a redraw of another form: $(grep -avE "$1" "$E2E_OUT/draws" | head -n 1)"
  return 0
}

# Every host key known first, so that ssh's first-contact line is not part
# of the outputs below.
tuvo_run "${ENV[@]}" -- cluster status

e2e_case "a run that lasts shows its progress on the terminal, and leaves only the usual text"
empty_log
tc hang sdw1
tuvo_run "${ENV[@]}" "TUVO_HOST_TIMEOUT=$LIMIT" -- cluster status
cp "$E2E_OUT/stdout" "$E2E_OUT/stdout.plain"
cp "$E2E_OUT/stderr" "$E2E_OUT/stderr.plain"
expect_status 1
expect_stderr "sdw1 ==> timed out after $LIMIT s; its command may still be running there
sdw1 is hanging

"
empty_log
pty_tuvo stderr "${ENV[@]}" "TUVO_HOST_TIMEOUT=$LIMIT" TERM=xterm-256color -- cluster status
expect_status 1
expect_same "what stays on the screen" "$E2E_OUT/screen" "$E2E_OUT/stderr.plain"
expect_same "standard output's pipe" "$E2E_OUT/piped" "$E2E_OUT/stdout.plain"
if expect_draws '^[0-4]/4 done, [0-4] failed, [0-9]+\.[0-9] s(; waiting for [a-z0-9, ]+)?$'; then
  # The hanging host is waited for all along (named, or among "N more"
  # while the others too are still waited for on a busy machine).
  grep -aqvE 'waiting for (.*sdw1.*|.* more)$' "$E2E_OUT/draws" &&
    e2e_fail "a redraw not waiting for sdw1: $(grep -avE 'sdw1| more$' "$E2E_OUT/draws" | head -n 1)"
  first=$(head -n 1 "$E2E_OUT/draws" | grep -aoE '[0-9]+\.[0-9] s' | cut -d' ' -f1)
  last=$(tail -n 1 "$E2E_OUT/draws" | grep -aoE '[0-9]+\.[0-9] s' | cut -d' ' -f1)
  awk -v f="$first" 'BEGIN { exit !(f >= 1.0) }' || e2e_fail "drawn after $first s, before one second"
  # At most ten redraws a second (the times shown are rounded to tenths).
  count=$(wc -l < "$E2E_OUT/draws")
  awk -v f="$first" -v l="$last" -v n="$count" 'BEGIN { exit !(n <= (l - f) * 10 + 2) }' ||
    e2e_fail "$count redraws between $first s and $last s"
  # Drawn while the run lasted: before the first entry, and erased before it.
  grep -aq "$ESC\[Jsdw1 ==> " "$E2E_OUT/raw" || e2e_fail "the entries do not follow the erased line"
fi
expect_no_line "log file" "$(logfile)" " done, "
expect_line "log file" "$(logfile)" "sdw1 ==> timed out after $LIMIT s; its command may still be running there"

e2e_case "under a fan-out bound the line also counts the commands running, and the screen is as without it"
tc hang sdw1
pty_tuvo stderr "${ENV[@]}" "TUVO_HOST_TIMEOUT=$LIMIT" TUVO_FANOUT=2 TERM=xterm-256color -- cluster status
expect_status 1
expect_same "what stays on the screen" "$E2E_OUT/screen" "$E2E_OUT/stderr.plain"
expect_same "standard output's pipe" "$E2E_OUT/piped" "$E2E_OUT/stdout.plain"
expect_draws '^[0-3]/4 done, [12] running, [0-3] failed, [0-9]+\.[0-9] s; waiting for [a-z0-9, ]+$'

for term in TERM=dumb TERM= ""; do
  e2e_case "[${term:-no TERM}]: the terminal gets only the usual text"
  tc hang sdw1
  pty_tuvo stderr "${ENV[@]}" "TUVO_HOST_TIMEOUT=$LIMIT" $term -- cluster status
  expect_status 1
  expect_same "what stays on the screen" "$E2E_OUT/screen" "$E2E_OUT/stderr.plain"
  expect_same "what the terminal got, newlines aside" <(tr -d '\r' < "$E2E_OUT/raw") "$E2E_OUT/stderr.plain"
  expect_same "standard output's pipe" "$E2E_OUT/piped" "$E2E_OUT/stdout.plain"
done

e2e_case "a terminal on standard output: standard error's pipe gets exactly the usual bytes"
tc hang sdw1
pty_tuvo stdout "${ENV[@]}" "TUVO_HOST_TIMEOUT=$LIMIT" TERM=xterm -- cluster status
expect_status 1
expect_same "standard error's pipe" "$E2E_OUT/piped" "$E2E_OUT/stderr.plain"
expect_same "what stays on the screen" "$E2E_OUT/screen" "$E2E_OUT/stdout.plain"

e2e_case "a run without trouble leaves nothing on the terminal's standard error"
pty_tuvo stderr "${ENV[@]}" TERM=xterm -- cluster status
expect_status 0
expect_same "what stays on the screen" "$E2E_OUT/screen" /dev/null
expect_line "standard output's pipe" "$E2E_OUT/piped" "TUVO is running on 4 out of 4 hosts"

e2e_finish
