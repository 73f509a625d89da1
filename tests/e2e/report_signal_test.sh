#!/usr/bin/env bash
# A signal at any moment of a run with TUVO_REPORT writes the report that
# names it, then tuvo ends by that signal: while the database connection
# hangs (a cron timeout's SIGTERM), at the reload question (SIGTERM, and
# Ctrl-C in a real terminal), and while the summary waits on a standard
# error that is read late. Each time the previous run's report, a success,
# is replaced, and no host was contacted that the run did not reach.
set -uo pipefail
source "$(dirname "$0")/lib.sh"
e2e_init "$@"
command -v tmux >/dev/null || { echo "SKIP: no tmux"; exit "$E2E_SKIP"; }
e2e_up standby-alone 2

ENV=("TUVO_HOME=$TUVO_HOME" "TUVO_BASE=$TUVO_BASE")
REPORT=$E2E_OUT/report.json
PIDFILE=$E2E_OUT/tuvo.pid
OLD='{"command":"start","exit_status":0}'

# Every host key known first, so that ssh's first-contact line is not part
# of the outputs below.
tuvo_run "${ENV[@]}" -- cluster status

plant_old_report() { printf '%s\n' "$OLD" > "$REPORT"; }

# start_tuvo STDIN STDERR VAR=VALUE... -- ARGS: tuvo in the background on the
# coordinator, its pid in $PIDFILE (the shell's, which becomes tuvo's through
# the execs), standard output in $E2E_OUT/stdout. SIGINT at its default, as
# in a terminal's foreground job.
start_tuvo() {
  local input=$1 errors=$2
  shift 2
  words "$@"
  # Nothing of the run before may pass for this one's.
  rm -f "$PIDFILE" "$E2E_OUT/stdout"
  # shellcheck disable=SC2016 # expanded by the inner shell
  bash "$TC" coord "$E2E_CLUSTER" bash -c 'echo $$ > "$0"; exec env --default-signal=INT "${@:1}"' "$PIDFILE" \
    "${WORDS[@]}" <"$input" >"$E2E_OUT/stdout" 2>"$errors" &
  RUNNER=$!
}

# words VAR=VALUE... -- ARGS: WORDS, tuvo's words with a clean environment
# and without a time limit around it, whose signal would be another's.
words() {
  local -a vars=()
  while [ $# -gt 0 ] && [ "$1" != -- ]; do vars+=("$1"); shift; done
  shift
  WORDS=("${E2E_CLEAN_ENV[@]}" "${vars[@]}" "$TUVO_BIN" "$@")
}

# wait_until WHAT COMMAND...: polls COMMAND (bounded, far above what a busy
# machine takes).
wait_until() {
  local what=$1 i
  shift
  for ((i = 0; i < 600; i++)); do
    "$@" && return 0
    sleep 0.1
  done
  e2e_fail "$what did not happen"
  return 1
}

# end_with SIGNAL: sends SIGNAL to tuvo and waits (bounded) for it to end.
end_with() {
  kill -s "$1" "$(cat "$PIDFILE")"
  e2e_wait_end "$1" "$RUNNER" "$PIDFILE"
}

# expect_signal_report SIGNAL HOSTS: the report names the signal and has
# HOSTS entries, and the schema takes it.
expect_signal_report() {
  expect_valid_report "$REPORT"
  expect_eq "status and signal" "[null,\"$1\",null,$2]" "$(jq -c '[.exit_status, .signal, .error, (.hosts | length)]' "$REPORT")"
  expect_eq "files beside the report" "report.json" "$(beside report.json)"
}

has_pid() { [ -s "$PIDFILE" ]; }
# The connection to the muted port is made, and waits for its first byte.
connecting() { has_pid && [ -n "$(tc coord ss -Htn state established '( dport = :22 )' 2>/dev/null)" ]; }
asked() { has_pid && grep -qF "Yy|Nn" "$E2E_OUT/stdout" 2>/dev/null; }
# The kernel names the wait pipe_write, or anon_pipe_write.
blocked_in_write() { has_pid && [[ "$(cat "/proc/$(cat "$PIDFILE")/wchan" 2>/dev/null)" == *pipe_write ]]; }

e2e_case "SIGTERM while the database connection hangs"
tc mute-sshd sdw1
plant_old_report
start_tuvo /dev/null "$E2E_OUT/stderr" "${ENV[@]}" "TUVO_REPORT=$REPORT" PGHOST=sdw1 PGPORT=22 -- cluster status
wait_until "the connection" connecting
end_with TERM
tc speak-sshd sdw1
expect_status 143
expect_signal_report SIGTERM 0
expect_stdout ""
expect_stderr ""
expect_no_calls

# An answer that never comes: a FIFO whose writer stays silent.
QUESTION_IN=$E2E_OUT/answer.fifo
rm -f "$QUESTION_IN"
mkfifo "$QUESTION_IN"
for signal in TERM INT; do
  e2e_case "SIG$signal at the reload question"
  plant_old_report
  sleep 300 > "$QUESTION_IN" &
  silent=$!
  start_tuvo "$QUESTION_IN" "$E2E_OUT/stderr" "TUVO_BASE=$TUVO_BASE" "TUVO_REPORT=$REPORT" -- cluster reload -p p -s s
  wait_until "the question" asked
  end_with "$signal"
  kill "$silent"
  wait "$silent" 2>/dev/null
  expect_status $((128 + $(kill -l "$signal")))
  expect_signal_report "SIG$signal" 0
  expect_eq "the command" '"reload"' "$(jq -c .command "$REPORT")"
  expect_stderr ""
  for h in $E2E_HOSTS; do expect_eq "requests to the endpoint of $h" "" "$(reloads_of "$h")"; done
done

e2e_case "SIGTERM while the summary waits on a standard error read late"
# One entry longer than the pipe holds, to a reader that has not begun: the
# entry shows at most 4 KiB of a line, so the reader makes the pipe as small
# as a pipe gets (a page) before anything is written, then never reads.
tc fail sdw1 3 "" "$(head -c 100000 /dev/zero | tr '\0' x)"
LATE=$E2E_OUT/late.fifo
rm -f "$LATE"
mkfifo "$LATE"
python3 -c 'import fcntl, os, sys, time
fd = os.open(sys.argv[1], os.O_RDONLY)
fcntl.fcntl(fd, 1031, 4096)  # F_SETPIPE_SZ
time.sleep(300)' "$LATE" &
late_reader=$!
plant_old_report
start_tuvo /dev/null "$LATE" "${ENV[@]}" "TUVO_REPORT=$REPORT" -- cluster status
wait_until "the blocked summary" blocked_in_write
end_with TERM
kill "$late_reader"
wait "$late_reader" 2>/dev/null
expect_status 143
expect_signal_report SIGTERM 4
expect_eq "the hosts" '[["cdw","succeeded"],["scdw","succeeded"],["sdw1","failed"],["sdw2","succeeded"]]' \
  "$(jq -c '[.hosts[] | [.host, .ending]]' "$REPORT")"
expect_eq "sdw1's whole error output" 100000 "$(jq -r '.hosts[2].stderr | length' "$REPORT")"
expect_stdout "Checking status of TUVO servers on coordinator host, standby coordinator host, and 2 segment hosts...
ERROR: TUVO is not running on 1 out of 4 hosts
"

e2e_case "Ctrl-C at the reload question in a terminal"
# A server of its own on a socket of its own, which tmux leaves behind when
# the server ends: both go on every way out.
tmux_dir=$(mktemp -d /tmp/tuvo-e2e-tmux.XXXXXX)
tm() { tmux -S "$tmux_dir/socket" -f /dev/null "$@"; }
trap 'tm kill-server 2>/dev/null; rm -rf "$tmux_dir"; e2e_cleanup' EXIT
plant_old_report
RUN=$E2E_OUT/run.sh
words "TUVO_BASE=$TUVO_BASE" "TUVO_REPORT=$REPORT" -- cluster reload -p p -s s
printf 'exec bash %q coord %q' "$TC" "$E2E_CLUSTER" > "$RUN"
printf ' %q' "${WORDS[@]}" >> "$RUN"
tm new-session -d -x 200 -y 20 -s t env -i PATH="$PATH" HOME="$E2E_DECOY_HOME" TERM=screen PS1='$ ' \
  bash --norc --noprofile -i
# shellcheck disable=SC2016 # for the pane's shell
tm send-keys -t t -l "bash $(printf %q "$RUN")"
tm send-keys -t t Enter
on_screen() { tm capture-pane -p -t t | grep -qF -- "$1"; }
wait_until "the question on the screen" on_screen "Yy|Nn (default=N):"
tm send-keys -t t C-c
# Ctrl-C ends the shell's command line too: the status is asked after it.
prompt_back() { tm capture-pane -p -t t | tail -n +3 | grep -qx '\$ *'; }
wait_until "the prompt" prompt_back
tm send-keys -t t -l 'echo "==status $?=="'
tm send-keys -t t Enter
status_shown() { tm capture-pane -p -t t | grep -q '==status [0-9]'; }
wait_until "the status on the screen" status_shown
got=$(tm capture-pane -p -t t | grep -o '==status [0-9]*==')
[ "$got" = "==status 130==" ] || { e2e_fail "the status: [$got]"; tm capture-pane -p -t t >&2; }
expect_signal_report SIGINT 0
tm kill-server

e2e_finish
