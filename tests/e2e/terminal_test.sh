#!/usr/bin/env bash
# Bytes from hosts on the operator's terminal, on the private cluster: a
# host whose error output carries escape sequences (a window title, an
# erased line, a C1 control) and a catalogue host name holding one. On a
# terminal every control character shows as \xHH; without a terminal, and
# in the log file always, the bytes stay as they came.
set -uo pipefail
source "$(dirname "$0")/lib.sh"
e2e_init "$@"
e2e_up standby-alone 2

BASE_ENV=("TUVO_HOME=$TUVO_HOME" "TUVO_BASE=$TUVO_BASE")

# One run first, so that ssh knows every host's key: the note of a first
# contact would otherwise open a failing host's entry.
tuvo_run "${BASE_ENV[@]}" -- cluster status
[ "$STATUS" = 0 ] || { echo "FAIL: the first run failed: $(cat "$E2E_OUT/stderr")" >&2; exit 1; }

ESC=$'\e'
# Retitles the window, then goes back to the line's start and erases it,
# then (second line) a C1 CSI in UTF-8 and ordinary accented letters.
HOST_ERR="title${ESC}]0;owned"$'\a'" ok"$'\r'"${ESC}[2Kerased"$'\n'$'\xc2\x9b'"31m red, été"$'\n'"third"$'\n'
NAME="sdw9${ESC}]0;named"$'\a'
tc psql -q -v ON_ERROR_STOP=1 \
  -c "INSERT INTO hx.hx_segment_configuration VALUES (20, 10, 'p', 'p', 's', 'u', 6100, E'sdw9\\033]0;named\\007', 'x', '/data/x');" \
  >/dev/null || { echo "FAIL: could not insert the row" >&2; exit 1; }

OUT="Checking status of TUVO servers on coordinator host, standby coordinator host, and 3 segment hosts...
ERROR: TUVO is not running on 2 out of 5 hosts
"
# The entries as the hosts' bytes make them: the first two lines of sdw2's
# error output and "..."; ssh's refusal of the name, ended by CR LF.
RAW_ERR="sdw2 ==> title${ESC}]0;owned"$'\a ok\r'"${ESC}[2Kerased"$'\n\xc2\x9b'"31m red, été..."$'\n'
RAW_ERR+="$NAME ==> hostname contains invalid characters"$'\r\n\n'
# The same on a terminal. The carriage return that only ends ssh's line
# stays; the one that would rewrite sdw2's line is shown.
SHOWN_ERR='sdw2 ==> title\x1b]0;owned\x07 ok\x0d\x1b[2Kerased'$'\n'
SHOWN_ERR+='\xc2\x9b31m red, été...'$'\n'
SHOWN_ERR+='sdw9\x1b]0;named\x07 ==> hostname contains invalid characters'$'\r\n\n'

e2e_case "without a terminal the hosts' bytes reach the streams and the log file as they came"
tc fail sdw2 3 "" "$HOST_ERR"
empty_log
tuvo_run "${BASE_ENV[@]}" -- cluster status
expect_status 1
expect_stdout "$OUT"
expect_stderr "$RAW_ERR"
expect_text "log file" "$OUT$RAW_ERR" "$(logfile)"

# tuvo_on_terminal ARGS...: runs tuvo as tuvo_run does, but with a terminal
# of its own for both streams (script), and leaves in $E2E_OUT/terminal what
# the terminal received, then "status N". stty -onlcr keeps the terminal
# from turning each line feed into CR LF, so the transcript holds exactly
# what tuvo wrote.
tuvo_on_terminal() {
  local cmd
  printf -v cmd '%q ' "${E2E_CLEAN_ENV[@]}" "${BASE_ENV[@]}" "$TUVO_BIN" "$@"
  STATUS=0
  timeout -k 5 60 bash "$TC" coord "$E2E_CLUSTER" env SHELL=/bin/bash script -qec \
    "stty -onlcr; ${cmd}</dev/null; echo \"status \$?\"" /dev/null </dev/null >"$E2E_OUT/terminal" 2>&1 || STATUS=$?
  expect_eq "exit status of script" 0 "$STATUS"
}

e2e_case "on a terminal control characters show as \\xHH, and the log file keeps the bytes"
tc fail sdw2 3 "" "$HOST_ERR"
empty_log
tuvo_on_terminal cluster status
expect_text "what the terminal showed" "$OUT${SHOWN_ERR}status 1
" "$E2E_OUT/terminal"
expect_text "log file" "$OUT$RAW_ERR" "$(logfile)"

e2e_case "on a terminal ordinary lines are unchanged"
tc psql -q -v ON_ERROR_STOP=1 -c "DELETE FROM hx.hx_segment_configuration WHERE dbid = 20;" >/dev/null
tuvo_on_terminal cluster start
expect_text "what the terminal showed" "Starting TUVO on coordinator host, standby coordinator host, and 2 segment hosts...
TUVO started successfully on 4 out of 4 hosts
status 0
" "$E2E_OUT/terminal"

e2e_finish
