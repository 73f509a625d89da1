#!/usr/bin/env bash
# Interrupts on the private cluster: SIGTERM or SIGINT sent to a running
# `tuvo cluster start` reaches every host command (they run in sessions of
# their own, so the terminal's signal would not), the run ends without
# waiting for the hosts' slow commands, prints its summary, and tuvo ends by
# the same signal.
set -uo pipefail
source "$(dirname "$0")/lib.sh"
e2e_init "$@"
e2e_up standby-alone 2

ALL="cdw scdw sdw1 sdw2"
# A control command that says when it is running, records the signal it
# gets, and would otherwise take far longer than any bound below. It waits
# in the wait builtin for a sleeper that ignores both signals, so only its
# traps end the wait, whenever the signal lands; the sleeper must not hold
# the outputs.
SLOW_HOME=/opt/tuvo/base/slow
slow_command() {
  cat <<EOF
#!/bin/bash
trap "" TERM INT
sleep 300 </dev/null >/dev/null 2>&1 & s=\$!
trap 'echo TERM > $SLOW_HOME/got-signal; kill -KILL \$s; exit 143' TERM
trap 'echo INT > $SLOW_HOME/got-signal; kill -KILL \$s; exit 130' INT
echo running > $SLOW_HOME/running
while wait \$s; [ \$? -gt 128 ]; do :; done
EOF
}
# shellcheck disable=SC2086  # one word per host
e2e_control_command slow slow_command $ALL

# interrupt_run SIGNAL: starts tuvo, waits until every host's command runs,
# sends the signal to tuvo alone, and waits (bounded) for tuvo to end.
interrupt_run() {
  local signal=$1 pidfile="$E2E_OUT/tuvo.pid" h i
  for h in $ALL; do rm -f "$(hostfile "$h" base)/slow/running" "$(hostfile "$h" base)/slow/got-signal"; done
  rm -f "$pidfile"
  # The shell's pid becomes tuvo's through the two execs. A background job
  # of a script starts with SIGINT ignored (tuvo leaves an ignored signal
  # alone, as nohup wants); a terminal's foreground job has it at default.
  bash "$TC" coord "$E2E_CLUSTER" bash -c 'echo $$ > "$0"; exec env --default-signal=INT -i "${@:1}"' "$pidfile" \
    PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 HOME="$E2E_DECOY_HOME" \
    TUVO_HOME=$SLOW_HOME TUVO_BASE=$TUVO_BASE "$TUVO_BIN" cluster start \
    </dev/null >"$E2E_OUT/stdout" 2>"$E2E_OUT/stderr" &
  local runner=$!
  # Bounds far above what a run takes even on a busy machine, and far below
  # the slow command's own 300 s.
  for ((i = 0; i < 600; i++)); do
    local ready=0
    for h in $ALL; do [ -e "$(hostfile "$h" base)/slow/running" ] && ready=$((ready + 1)); done
    [ $ready -eq 4 ] && [ -s "$pidfile" ] && break
    sleep 0.1
  done
  if [ ! -s "$pidfile" ] || [ "$ready" -ne 4 ]; then
    e2e_fail "the host commands did not all start ($ready of 4)"
  else
    [ -z "${BEFORE_SIGNAL:-}" ] || "$BEFORE_SIGNAL" "$(cat "$pidfile")"
    kill -s "$signal" "$(cat "$pidfile")"
  fi
  e2e_wait_end "$signal" "$runner" "$pidfile"
}

# Every host key known first, so that ssh's first-contact line is not part
# of the output the entries below show.
tuvo_run "TUVO_HOME=$TUVO_HOME" "TUVO_BASE=$TUVO_BASE" -- cluster status

for case in "TERM 143" "INT 130"; do
  read -r signal status <<<"$case"
  e2e_case "SIG$signal reaches every host command, and tuvo ends by it after its summary"
  empty_log
  interrupt_run "$signal"
  expect_status "$status"
  expect_stdout "Starting TUVO on coordinator host, standby coordinator host, and 2 segment hosts...
ERROR: TUVO failed to start on 4 out of 4 hosts
"
  # The coordinator's own command got the signal itself; the others' ssh
  # clients did, and each host is listed as cut short.
  expect_text "the coordinator's command" "$signal
" "$(hostfile cdw base)/slow/got-signal"
  for h in $ALL; do
    grep -q "^$h ==> " "$E2E_OUT/stderr" || e2e_fail "no failure entry for $h"
  done
  expect_line "log file" "$(logfile)" "ERROR: TUVO failed to start on 4 out of 4 hosts"
  # Each entry says the host was cut short; a remote host's command goes on
  # there, untouched by the signal.
  expect_stderr "cdw ==> interrupted by SIG$signal
scdw ==> interrupted by SIG$signal before scdw answered; its command may still be running there
sdw1 ==> interrupted by SIG$signal before sdw1 answered; its command may still be running there
sdw2 ==> interrupted by SIG$signal before sdw2 answered; its command may still be running there
Interrupted by SIG$signal; 4 out of 4 hosts were cut short
"
  expect_line "log file" "$(logfile)" "Interrupted by SIG$signal; 4 out of 4 hosts were cut short"
  [ ! -e "$(hostfile sdw1 base)/slow/got-signal" ] || e2e_fail "sdw1's command got the signal"
done

# sdw2_answered TUVO_PID: waits (bounded) until tuvo's ssh client for sdw2 has ended.
# shellcheck disable=SC2317 # called through BEFORE_SIGNAL
sdw2_answered() {
  local i
  for ((i = 0; i < 100; i++)); do
    pgrep -P "$1" -f '@sdw2 ' >/dev/null || return 0
    sleep 0.1
  done
  e2e_fail "sdw2's command did not end"
}

e2e_case "a host that answered before the signal keeps its own entry"
empty_log
answering_command() {
  cat <<EOF
#!/bin/bash
echo running > $SLOW_HOME/running
echo "sdw2 is stopped" >&2
exit 3
EOF
}
e2e_control_command slow answering_command sdw2
BEFORE_SIGNAL=sdw2_answered interrupt_run TERM
expect_status 143
expect_stdout "Starting TUVO on coordinator host, standby coordinator host, and 2 segment hosts...
ERROR: TUVO failed to start on 4 out of 4 hosts
"
expect_stderr "cdw ==> interrupted by SIGTERM
scdw ==> interrupted by SIGTERM before scdw answered; its command may still be running there
sdw1 ==> interrupted by SIGTERM before sdw1 answered; its command may still be running there
sdw2 ==> sdw2 is stopped

Interrupted by SIGTERM; 3 out of 4 hosts were cut short
"

e2e_case "a closing terminal hangs up once: the coordinator's command keeps its clean-up"
if command -v tmux >/dev/null; then
  # Half a second of clean-up on SIGHUP, which a second signal would cut.
  cat > "$(hostfile cdw base)/slow/bin/tuvo" <<EOF
#!/bin/bash
trap "" HUP
sleep 300 </dev/null >/dev/null 2>&1 & s=\$!
trap 'sleep 0.5; echo cleaned > $SLOW_HOME/cleaned; kill -KILL \$s; exit 129' HUP
echo running > $SLOW_HOME/running
while wait \$s; [ \$? -gt 128 ]; do :; done
EOF
  slow=$(hostfile cdw base)/slow
  rm -f "$slow/running" "$slow/cleaned"
  # tuvo as the foreground job of an interactive shell in a terminal, which
  # then closes: the shell's hang-up to its job, the kernel's to the
  # terminal's foreground group.
  # A server of its own on a socket of its own, which tmux leaves behind
  # when the server ends: both go on every way out.
  tmux_dir=$(mktemp -d /tmp/tuvo-e2e-tmux.XXXXXX)
  tm() { tmux -S "$tmux_dir/socket" -f /dev/null "$@"; }
  trap 'tm kill-server 2>/dev/null; rm -rf "$tmux_dir"; e2e_cleanup' EXIT
  run=$E2E_OUT/hangup.sh
  printf 'exec bash %q coord %q' "$TC" "$E2E_CLUSTER" > "$run"
  printf ' %q' "${E2E_CLEAN_ENV[@]}" "TUVO_HOME=$SLOW_HOME" "TUVO_BASE=$TUVO_BASE" "$TUVO_BIN" cluster start >> "$run"
  tm new-session -d -x 80 -y 24 -s t env -i PATH="$PATH" HOME="$E2E_DECOY_HOME" TERM=screen PS1='$ ' \
    bash --norc --noprofile -i
  tm send-keys -t t -l "bash $(printf %q "$run")"
  tm send-keys -t t Enter
  for ((i = 0; i < 600; i++)); do [ -e "$slow/running" ] && break; sleep 0.1; done
  [ -e "$slow/running" ] || e2e_fail "the coordinator's command never ran"
  tm kill-server
  for ((i = 0; i < 100; i++)); do [ -e "$slow/cleaned" ] && break; sleep 0.1; done
  [ -e "$slow/cleaned" ] || e2e_fail "the coordinator's command was cut short in its clean-up"
fi

e2e_finish
