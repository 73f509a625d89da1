#!/usr/bin/env bash
# The day's log file on a full file system (a small tmpfs over the
# coordinator's ~/hxAdminLogs, in a mount namespace of the run's own): the
# run goes on as ever with its own exit status and output, and standard
# error says once which file misses lines and why; the run report says it
# too. The same for the log file deleted during the run. With room in the
# log, not a byte of that.
set -uo pipefail
source "$(dirname "$0")/lib.sh"
e2e_init "$@"
e2e_up standby-alone 2

ENV=("TUVO_HOME=$TUVO_HOME" "TUVO_BASE=$TUVO_BASE")
REPORT=$E2E_OUT/report.json
LOGS=$E2E_HOME/hxAdminLogs
NOTICE="Cannot write log file $LOGS/tuvo_cli_$(date +%Y%m%d).log: no space left on device"

# Every host key known first, so that ssh's first-contact line is not part
# of the outputs below; this also makes the log directory.
tuvo_run "${ENV[@]}" -- cluster status

# full_log_run VAR=VALUE... -- ARGS: tuvo_run's run, with the log directory a
# tmpfs filled to the last byte, seen by this run alone.
full_log_run() {
  tuvo_words "$@"
  STATUS=0
  # shellcheck disable=SC2016 # expanded by the inner shell
  bash "$TC" coord "$E2E_CLUSTER" unshare --mount --propagation private -- /bin/sh -c '
    mount -t tmpfs -o size=64k,mode=0755 tuvo-full-log "$0" || exit 125
    dd if=/dev/zero of="$0/filler" bs=4096 2>/dev/null
    [ "$(df --output=avail "$0" | tail -n 1)" -eq 0 ] || exit 125
    exec "$@"' "$LOGS" "${TUVO_WORDS[@]}" </dev/null >"$E2E_OUT/stdout" 2>"$E2E_OUT/stderr" || STATUS=$?
}

# expect_report EXPECTED: the report is valid, and its exit status and log
# error are EXPECTED.
expect_report() {
  expect_valid_report "$REPORT"
  expect_eq "status and log error" "$1" "$(jq -c '[.exit_status, .log_error, .log_error_base64]' "$REPORT")"
}

PROGRESS="Checking status of TUVO servers on coordinator host, standby coordinator host, and 2 segment hosts..."

e2e_case "every host succeeds: status 0, and the log's failure said once"
full_log_run "${ENV[@]}" "TUVO_REPORT=$REPORT" -- cluster status
expect_status 0
expect_stdout "$PROGRESS
TUVO is running on 4 out of 4 hosts
"
expect_stderr "$NOTICE
"
expect_report "[0,$(jq -cn --arg t "$NOTICE" '$t'),null]"
expect_eq "the machine's log directory" "" "$(find "$LOGS" -name filler)"

e2e_case "a host fails: status 1, its entry after the notice"
tc fail sdw2 3 "" $'not running\n'
full_log_run "${ENV[@]}" "TUVO_REPORT=$REPORT" -- cluster status
expect_status 1
expect_stdout "$PROGRESS
ERROR: TUVO is not running on 1 out of 4 hosts
"
expect_stderr "$NOTICE
sdw2 ==> not running

"
expect_report "[1,$(jq -cn --arg t "$NOTICE" '$t'),null]"

e2e_case "a setting refused before any host: the notice and the error"
full_log_run "${ENV[@]}" "TUVO_FANOUT=x" -- cluster status
expect_status 1
expect_stdout ""
expect_stderr "$NOTICE
Error: invalid TUVO_FANOUT \"x\": give how many host commands may run at once, such as 64, or 0 for no bound
"

# A control command that deletes the day's log file on the coordinator's
# own host, in the middle of the run, as a clean-up script might.
DELETE_HOME=/opt/tuvo/base/delete-log
delete_command() {
  if [ "$1" = cdw ]; then
    printf '#!/bin/bash\nrm -f %q\n' "$LOGS/tuvo_cli_$(date +%Y%m%d).log"
  else
    printf '#!/bin/bash\nexit 0\n'
  fi
}
e2e_control_command delete-log delete_command

e2e_case "the log file deleted during the run: said once, as a full disk is"
tuvo_run "TUVO_HOME=$DELETE_HOME" "TUVO_BASE=$TUVO_BASE" "TUVO_REPORT=$REPORT" -- cluster status
DELETED="Cannot write log file $LOGS/tuvo_cli_$(date +%Y%m%d).log: it was deleted"
expect_status 0
expect_stdout "$PROGRESS
TUVO is running on 4 out of 4 hosts
"
expect_stderr "$DELETED
"
expect_report "[0,$(jq -cn --arg t "$DELETED" '$t'),null]"

e2e_case "room in the log: not a byte of it"
tc fail sdw2 3 "" $'not running\n'
empty_log
tuvo_run "${ENV[@]}" "TUVO_REPORT=$REPORT" -- cluster status
expect_status 1
expect_stderr "sdw2 ==> not running

"
expect_report "[1,null,null]"
expect_line "the log" "$(logfile)" "ERROR: TUVO is not running on 1 out of 4 hosts"

e2e_finish
