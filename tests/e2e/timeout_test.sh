#!/usr/bin/env bash
# TUVO_HOST_TIMEOUT on the private cluster: a host whose control command
# never ends and a host whose sshd accepts but never speaks are ended once
# their time is up, their entries say so (and that a remote host's command
# may still be running there), nothing of an ended command is left on the
# coordinator, and sync and reload are bounded the same way. Invalid
# values stop the run before the database is asked; unset, empty and 0
# change nothing.
set -uo pipefail
source "$(dirname "$0")/lib.sh"
e2e_init "$@"
e2e_up standby-alone 2

ENV=("TUVO_HOME=$TUVO_HOME" "TUVO_BASE=$TUVO_BASE")
PROGRESS="Checking status of TUVO servers on coordinator host, standby coordinator host, and 2 segment hosts..."
STATUS_CALL="args=status HXHOME=<unset> TUVO_BASE=$TUVO_BASE TUVO_CONF=<unset> JAVA_HOME=<unset>"
STILL="its command may still be running there"
# Long enough for the hosts that do answer to answer on a busy, small
# machine, and far below the cluster's ssh ConnectTimeout (60 s), which
# would end the mute hosts' ssh first; a decimal, as operators may write it.
LIMIT=15.5

# alive PIDFILE: the pids of PIDFILE that are still running (a zombie
# waiting for init to reap it runs no more).
alive() {
  local p
  [ -f "$1" ] || return 0
  while read -r p; do
    [ -e "/proc/$p" ] && ! grep -q ') Z' "/proc/$p/stat" 2>/dev/null && echo "$p"
  done < "$1"
}

# expect_same WHAT FILE EXPECTED-FILE: byte for byte.
expect_same() {
  cmp -s "$2" "$3" || { e2e_fail "$1 differs"; diff -u "$3" "$2" | cat -A | head -n 20 >&2; }
}

# Every host key known first, so that ssh's first-contact line is not part
# of the outputs below.
tuvo_run "${ENV[@]}" -- cluster status

for value in abc -1 1e999 5x " 2" 2s "" ; do
  [ -n "$value" ] || continue
  e2e_case "TUVO_HOST_TIMEOUT=[$value] is refused before the database is asked"
  tc pg-stop
  tuvo_run "${ENV[@]}" "TUVO_HOST_TIMEOUT=$value" -- cluster status
  tc pg-start
  expect_status 1
  expect_stdout ""
  expect_stderr "Error: invalid TUVO_HOST_TIMEOUT \"$value\": give the seconds a host command may run, such as 30 or 2.5, or 0 for no limit
"
  expect_no_calls
done

e2e_case "a limit of many decimals is named as written, never with an exponent"
tuvo_run "${ENV[@]}" "TUVO_HOST_TIMEOUT=0.000000001" -- cluster status
expect_status 1
ended=$(grep -c ' ==> timed out after ' "$E2E_OUT/stderr")
[ "$ended" -ge 1 ] || e2e_fail "no host timed out"
expect_eq "hosts whose entry names the limit as written" "$ended" \
  "$(grep -c ' ==> timed out after 0\.000000001 s' "$E2E_OUT/stderr")"

e2e_case "unset, empty, 0 and a limit not reached give the very same output"
tc fail sdw2 3 "" "sdw2 is stopped"
tuvo_run "${ENV[@]}" -- cluster status
cp "$E2E_OUT/stdout" "$E2E_OUT/stdout.unset"
cp "$E2E_OUT/stderr" "$E2E_OUT/stderr.unset"
expect_status 1
for value in "" 0 0.0 30 600.5; do
  tuvo_run "${ENV[@]}" "TUVO_HOST_TIMEOUT=$value" -- cluster status
  expect_status 1
  expect_same "standard output with [$value]" "$E2E_OUT/stdout" "$E2E_OUT/stdout.unset"
  expect_same "standard error with [$value]" "$E2E_OUT/stderr" "$E2E_OUT/stderr.unset"
done
expect_stderr "sdw2 ==> sdw2 is stopped
"

e2e_case "a remote host that never answers and one whose sshd never speaks are ended"
empty_log
tc hang sdw1
tc mute-sshd sdw2
tuvo_run "${ENV[@]}" "TUVO_HOST_TIMEOUT=$LIMIT" -- cluster status
tc speak-sshd sdw2
expect_status 1
expect_stdout "$PROGRESS
ERROR: TUVO is not running on 2 out of 4 hosts
"
# Ended by the limit, long before ssh's own ConnectTimeout (60 s) would have.
expect_stderr "sdw1 ==> timed out after $LIMIT s; $STILL
sdw1 is hanging

sdw2 ==> timed out after $LIMIT s; $STILL
"
expect_line "log file" "$(logfile)" "sdw2 ==> timed out after $LIMIT s; $STILL"
expect_calls "$STATUS_CALL" cdw scdw sdw1
# The entry tells the truth: ending ssh left sdw1's command running there.
[ -n "$(alive "$(hostfile sdw1 tuvohome/e2e/hang.pids)")" ] || e2e_fail "sdw1's command is not running any more"

e2e_case "the coordinator's own command is ended, and nothing of it is left"
tc hang cdw
tuvo_run "${ENV[@]}" "TUVO_HOST_TIMEOUT=$LIMIT" -- cluster status
expect_status 1
expect_stdout "$PROGRESS
ERROR: TUVO is not running on 1 out of 4 hosts
"
# Deaf to SIGTERM, it and its child were killed five seconds later.
expect_stderr "cdw ==> timed out after $LIMIT s
cdw is hanging

"
[ -s "$(hostfile cdw tuvohome/e2e/hang.pids)" ] || e2e_fail "cdw's command never ran"
# SIGKILL was sent before tuvo ended; the kernel finishes it.
for ((i = 0; i < 100; i++)); do
  left=$(alive "$(hostfile cdw tuvohome/e2e/hang.pids)")
  [ -n "$left" ] || break
  sleep 0.05
done
[ -z "$left" ] || e2e_fail "left running on the coordinator: $left"

e2e_case "sync to a host whose sshd never speaks is ended"
mkdir -p "$(hostfile cdw base)"/{conf,lib,servers}
tc mute-sshd sdw2
tuvo_run "TUVO_BASE=$TUVO_BASE" "TUVO_HOST_TIMEOUT=$LIMIT" -- cluster sync
tc speak-sshd sdw2
expect_status 1
expect_line "standard output" "$E2E_OUT/stdout" "ERROR: TUVO configs failed to sync on 1 out of 3 hosts"
# What rsync said as it was ended follows, in its own words.
expect_eq "the first line of standard error" "sdw2 ==> timed out after $LIMIT s; $STILL" "$(head -n 1 "$E2E_OUT/stderr")"
expect_eq "entries" 1 "$(grep -c ' ==> ' "$E2E_OUT/stderr")"

e2e_case "reload on a host whose sshd never speaks is ended"
tc mute-sshd sdw1
tuvo_run "TUVO_BASE=$TUVO_BASE" "TUVO_HOST_TIMEOUT=$LIMIT" -- cluster reload --auto --profile p --server s
tc speak-sshd sdw1
expect_status 1
expect_line "standard output" "$E2E_OUT/stdout" \
  "ERROR: TUVO failed to reload profile on 1 out of 4 hosts. Check the TUVO logs located in the '\$TUVO_BASE/logs' directory"
expect_stderr "sdw1 ==> timed out after $LIMIT s; $STILL
"

e2e_case "reload's curl on the coordinator, whose endpoint never answers, is ended"
tc mute-reload cdw
tuvo_run "TUVO_BASE=$TUVO_BASE" "TUVO_HOST_TIMEOUT=$LIMIT" -- cluster reload --auto --profile p --server s
tc stop-reload cdw
tc start-reload cdw || e2e_fail "the reload endpoint on cdw did not come back"
expect_status 1
expect_line "standard output" "$E2E_OUT/stdout" \
  "ERROR: TUVO failed to reload profile on 1 out of 4 hosts. Check the TUVO logs located in the '\$TUVO_BASE/logs' directory"
expect_stderr "cdw ==> timed out after $LIMIT s
"

e2e_finish
