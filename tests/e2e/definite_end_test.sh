#!/usr/bin/env bash
# A definite end on the private cluster: the coordinator's own command
# starts a daemon in a session of its own that keeps the command's outputs
# open, as many service start scripts do. The run still ends: without a
# limit a short drain after the command's own end, its result standing and
# the daemon living on; with a limit within the limit and the kill grace,
# the daemon ended with the command; and at once on a second signal.
set -uo pipefail
source "$(dirname "$0")/lib.sh"
e2e_init "$@"
e2e_up standby-alone 2

PROGRESS="Starting TUVO on coordinator host, standby coordinator host, and 2 segment hosts..."
# The control command under this TUVO_HOME; on the coordinator it first
# starts the daemon (deaf to SIGTERM, so only SIGKILL ends it), then does
# what the file mode says: ok, hang (deaf to SIGTERM too), or stubborn
# (notes SIGTERM and carries on).
DAEMON_HOME=/opt/tuvo/base/daemon
D=$(hostfile cdw base)/daemon
daemon_command() {
  cat <<EOF
#!/bin/bash
d=$DAEMON_HOME
setsid bash -c 'trap "" TERM; echo \$\$ > \$0/daemon.pid.new; mv \$0/daemon.pid.new \$0/daemon.pid; exec sleep 1000' "\$d" &
until [ -s \$d/daemon.pid ]; do sleep 0.01; done
case \$(cat \$d/mode) in
  ok) echo "cdw started"; exit 0 ;;
  hang) trap '' TERM; echo "cdw is hanging" >&2; exec sleep 1000 ;;
  stubborn)
    trap '' TERM
    sleep 1000 </dev/null >/dev/null 2>&1 & s=\$!
    trap 'echo TERM >> \$d/noted' TERM
    echo "cdw is stubborn" >&2
    echo running > \$d/running
    while wait \$s; [ \$? -gt 128 ]; do :; done ;;
esac
EOF
}
e2e_control_command daemon daemon_command cdw
succeeding_command() { printf '#!/bin/bash\nexit 0\n'; }
e2e_control_command daemon succeeding_command scdw sdw1 sdw2
ENV=("TUVO_HOME=$DAEMON_HOME" "TUVO_BASE=$TUVO_BASE")

# runs PID: whether PID runs (a zombie runs no more).
runs() { [ -n "$1" ] && [ -e "/proc/$1" ] && ! grep -q ') Z' "/proc/$1/stat" 2>/dev/null; }
daemon_pid() { cat "$D/daemon.pid" 2>/dev/null; }
# ends_soon PID: whether PID stops running within a few seconds.
ends_soon() {
  local i
  for ((i = 0; i < 100; i++)); do runs "$1" || return 0; sleep 0.05; done
  return 1
}
# Ends the case's daemon, if it still runs, and forgets it.
end_daemon() {
  local p
  p=$(daemon_pid)
  # Only while it is the cluster's: once it ended, its number is anyone's.
  if runs "$p"; then tc signal KILL "$p" 2>/dev/null; fi
  rm -f "$D/daemon.pid" "$D/noted" "$D/running"
}
trap 'end_daemon; e2e_cleanup' EXIT

# timed_run VAR=VALUE... -- ARGS: tuvo_run, with its wall time in seconds in $TOOK.
timed_run() {
  local start=$SECONDS
  tuvo_run "$@"
  TOOK=$((SECONDS - start))
}

# Every host key known first, so that ssh's first-contact line is not part
# of the outputs below.
echo ok > "$D/mode"
tuvo_run "${ENV[@]}" -- cluster status
end_daemon

for value in "" 30; do
  e2e_case "without a limit reached [$value], the run ends soon after the command, whose result and daemon stand"
  echo ok > "$D/mode"
  timed_run "${ENV[@]}" ${value:+"TUVO_HOST_TIMEOUT=$value"} -- cluster start
  expect_status 0
  expect_stdout "$PROGRESS
TUVO started successfully on 4 out of 4 hosts
"
  expect_stderr ""
  # The drain is three seconds; the daemon would hold the run for 1000.
  [ "$TOOK" -lt 30 ] || e2e_fail "the run took $TOOK s"
  runs "$(daemon_pid)" || e2e_fail "the daemon of a command that succeeded was ended"
  end_daemon
done

e2e_case "a timed-out command is ended within the limit and the grace, with the daemon holding its outputs"
echo hang > "$D/mode"
timed_run "${ENV[@]}" TUVO_HOST_TIMEOUT=2 -- cluster start
expect_status 1
expect_stdout "$PROGRESS
ERROR: TUVO failed to start on 1 out of 4 hosts
"
expect_stderr "cdw ==> timed out after 2 s
cdw is hanging

"
# 2 s, then 5 s of grace, with room for a busy machine.
[ "$TOOK" -lt 25 ] || e2e_fail "the run took $TOOK s"
[ -n "$(daemon_pid)" ] || e2e_fail "the daemon never started"
ends_soon "$(daemon_pid)" || e2e_fail "the daemon of a timed-out command is still running"
end_daemon

e2e_case "a second SIGTERM ends the run at once"
empty_log
echo stubborn > "$D/mode"
pidfile="$E2E_OUT/tuvo.pid"
rm -f "$pidfile"
tuvo_words "${ENV[@]}" -- cluster start
bash "$TC" coord "$E2E_CLUSTER" bash -c 'echo $$ > "$0"; exec "$@"' "$pidfile" "${TUVO_WORDS[@]}" \
  </dev/null >"$E2E_OUT/stdout" 2>"$E2E_OUT/stderr" &
runner=$!
# Signalled only once the coordinator's command runs and the other hosts
# have answered, so that the run's entries are the same on any machine.
for ((i = 0; i < 600; i++)); do
  if [ -e "$D/running" ] && [ -s "$pidfile" ]; then
    tuvo=$(pgrep -P "$(cat "$pidfile")" -x tuvo || cat "$pidfile")
    pgrep -P "$tuvo" -x ssh >/dev/null || break
  fi
  sleep 0.1
done
kill -TERM "$tuvo"
for ((i = 0; i < 600; i++)); do [ -s "$D/noted" ] && break; sleep 0.1; done
[ -s "$D/noted" ] || e2e_fail "the coordinator's command never got the first signal"
start=$SECONDS
kill -TERM "$tuvo"
for ((i = 0; i < 300; i++)); do kill -0 "$runner" 2>/dev/null || break; sleep 0.1; done
if kill -0 "$runner" 2>/dev/null; then
  e2e_fail "tuvo did not end after the second SIGTERM"
  kill -KILL "$tuvo" 2>/dev/null
fi
TOOK=$((SECONDS - start))
STATUS=0
wait "$runner" || STATUS=$?
expect_status 143
[ "$TOOK" -lt 15 ] || e2e_fail "the run took $TOOK s after the second signal"
expect_stdout "$PROGRESS
ERROR: TUVO failed to start on 1 out of 4 hosts
"
expect_stderr "cdw ==> interrupted by SIGTERM
cdw is stubborn

Interrupted by SIGTERM; 1 out of 4 hosts was cut short
"
expect_line "log file" "$(logfile)" "Interrupted by SIGTERM; 1 out of 4 hosts was cut short"
# A second signal kills the commands' process groups, nothing else.
runs "$(daemon_pid)" || e2e_fail "the daemon, in a session of its own, was ended"
end_daemon

e2e_finish
