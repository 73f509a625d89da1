#!/usr/bin/env bash
# TUVO_FANOUT on the private cluster: at most N host commands at once, the
# rest starting in catalogue order as earlier ones end, each with its time
# limit counted from its own start; an interrupt leaves the hosts still
# waiting unstarted. Invalid values stop the run before the database is
# asked; unset, empty, 0 and any bound give the very same output.
set -uo pipefail
source "$(dirname "$0")/lib.sh"
e2e_init "$@"
e2e_up standby-alone 2

ALL="cdw scdw sdw1 sdw2"
STILL="its command may still be running there"
# A control command that marks its start and its end, with the time in
# nanoseconds and its host, in marks; between them it sleeps as long as
# the file sleep says, or, when the file hang exists, never ends (deaf to
# SIGTERM), or, when slow exists, says it runs and waits for SIGTERM.
FAN_HOME=/opt/tuvo/base/fan
fan_command() {
  local h=$1
  cat <<EOF
#!/bin/bash
d=$FAN_HOME
echo "\$(date +%s%N) start $h" >> \$d/marks
if [ -e \$d/hang ]; then trap '' TERM; echo \$\$ > \$d/hang.pid; exec sleep 1000; fi
if [ -e \$d/slow ]; then
  trap "" TERM
  sleep 300 </dev/null >/dev/null 2>&1 & s=\$!
  trap 'kill -KILL \$s; exit 143' TERM
  echo running > \$d/running
  while wait \$s; [ \$? -gt 128 ]; do :; done
fi
sleep "\$(cat \$d/sleep 2>/dev/null || echo 0.3)"
echo "\$(date +%s%N) end $h" >> \$d/marks
EOF
}
# shellcheck disable=SC2086  # one word per host
e2e_control_command fan fan_command $ALL
fan_dir() { echo "$(hostfile "$1" base)/fan"; }
fan_reset() {
  local h
  for h in $ALL; do rm -f "$(fan_dir "$h")"/{marks,hang,hang.pid,slow,sleep,running}; done
}
# All hosts' marks in the order they were made, without the times.
marks() {
  local h
  for h in $ALL; do cat "$(fan_dir "$h")/marks" 2>/dev/null; done | sort -n | cut -d' ' -f2-
}
# The most hosts the marks show running at once.
most_at_once() {
  marks | awk '$1 == "start" { n++; if (n > m) m = n } $1 == "end" { n-- } END { print m + 0 }'
}
ENV=("TUVO_HOME=$TUVO_HOME" "TUVO_BASE=$TUVO_BASE")
FAN=("TUVO_HOME=$FAN_HOME" "TUVO_BASE=$TUVO_BASE")
START_PROGRESS="Starting TUVO on coordinator host, standby coordinator host, and 2 segment hosts..."

# expect_same WHAT FILE EXPECTED-FILE: byte for byte.
expect_same() {
  cmp -s "$2" "$3" || { e2e_fail "$1 differs"; diff -u "$3" "$2" | cat -A | head -n 20 >&2; }
}

# Every host key known first, so that ssh's first-contact line is not part
# of the outputs below.
tuvo_run "${ENV[@]}" -- cluster status

for value in -1 abc 1.5 1e3 " 2" 4k; do
  e2e_case "TUVO_FANOUT=[$value] is refused before the database is asked"
  tc pg-stop
  tuvo_run "${ENV[@]}" "TUVO_FANOUT=$value" -- cluster status
  tc pg-start
  expect_status 1
  expect_stdout ""
  expect_stderr "Error: invalid TUVO_FANOUT \"$value\": give how many host commands may run at once, such as 64, or 0 for no bound
"
  expect_no_calls
done

e2e_case "unset, empty, 0 and any bound give the very same output"
tc fail sdw2 3 "" "sdw2 is stopped"
tuvo_run "${ENV[@]}" -- cluster status
cp "$E2E_OUT/stdout" "$E2E_OUT/stdout.unset"
cp "$E2E_OUT/stderr" "$E2E_OUT/stderr.unset"
expect_status 1
expect_stderr "sdw2 ==> sdw2 is stopped
"
for value in "" 0 1 2 4 100; do
  tuvo_run "${ENV[@]}" "TUVO_FANOUT=$value" -- cluster status
  expect_status 1
  expect_same "standard output with [$value]" "$E2E_OUT/stdout" "$E2E_OUT/stdout.unset"
  expect_same "standard error with [$value]" "$E2E_OUT/stderr" "$E2E_OUT/stderr.unset"
done

e2e_case "TUVO_FANOUT=1 runs one host at a time, in catalogue order"
fan_reset
tuvo_run "${FAN[@]}" TUVO_FANOUT=1 -- cluster start
expect_status 0
expect_stdout "$START_PROGRESS
TUVO started successfully on 4 out of 4 hosts
"
expect_eq "marks" "start cdw
end cdw
start scdw
end scdw
start sdw1
end sdw1
start sdw2
end sdw2" "$(marks)"

for bound in 2 10; do
  e2e_case "TUVO_FANOUT=$bound runs at most $bound hosts at once"
  fan_reset
  tuvo_run "${FAN[@]}" "TUVO_FANOUT=$bound" -- cluster start
  expect_status 0
  expect_stdout "$START_PROGRESS
TUVO started successfully on 4 out of 4 hosts
"
  expect_eq "hosts that ran" 8 "$(marks | wc -l)"
  [ "$(most_at_once)" -le "$bound" ] || e2e_fail "$(most_at_once) hosts ran at once: $(marks | tr '\n' ' ')"
done

e2e_case "each host's time limit counts from its own start"
fan_reset
# One at a time the first three take longer than the limit together, each
# well within it alone (by 5 s: an ssh on a busy machine takes seconds);
# sdw2, last, never ends.
for h in cdw scdw sdw1; do echo 3 > "$(fan_dir "$h")/sleep"; done
: > "$(fan_dir sdw2)/hang"
tuvo_run "${FAN[@]}" TUVO_FANOUT=1 TUVO_HOST_TIMEOUT=8 -- cluster start
expect_status 1
expect_stdout "$START_PROGRESS
ERROR: TUVO failed to start on 1 out of 4 hosts
"
expect_stderr "sdw2 ==> timed out after 8 s; $STILL
"
# What ending ssh left running on sdw2, if it still runs: once it ended by
# itself, its number may be another test's process.
left=$(cat "$(fan_dir sdw2)/hang.pid" 2>/dev/null) && tc signal KILL "$left" 2>/dev/null

e2e_case "an interrupt leaves the hosts still waiting for room unstarted"
fan_reset
empty_log
: > "$(fan_dir cdw)/slow"
pidfile="$E2E_OUT/tuvo.pid"
rm -f "$pidfile"
tuvo_words "${FAN[@]}" TUVO_FANOUT=1 -- cluster start
bash "$TC" coord "$E2E_CLUSTER" bash -c 'echo $$ > "$0"; exec "$@"' "$pidfile" "${TUVO_WORDS[@]}" \
  </dev/null >"$E2E_OUT/stdout" 2>"$E2E_OUT/stderr" &
runner=$!
for ((i = 0; i < 600; i++)); do
  [ -e "$(fan_dir cdw)/running" ] && [ -s "$pidfile" ] && break
  sleep 0.1
done
tuvo=$(pgrep -P "$(cat "$pidfile")" -x tuvo || cat "$pidfile")
kill -TERM "$tuvo"
for ((i = 0; i < 300; i++)); do kill -0 "$runner" 2>/dev/null || break; sleep 0.1; done
if kill -0 "$runner" 2>/dev/null; then
  e2e_fail "tuvo did not end after SIGTERM"
  kill -KILL "$tuvo" 2>/dev/null
fi
STATUS=0
wait "$runner" || STATUS=$?
expect_status 143
expect_stdout "$START_PROGRESS
ERROR: TUVO failed to start on 4 out of 4 hosts
"
expect_stderr "cdw ==> interrupted by SIGTERM
scdw ==> interrupted by SIGTERM before its command was started
sdw1 ==> interrupted by SIGTERM before its command was started
sdw2 ==> interrupted by SIGTERM before its command was started
Interrupted by SIGTERM; 4 out of 4 hosts were cut short
"
expect_eq "marks" "start cdw" "$(marks)"

e2e_finish
