#!/usr/bin/env bash
# A host flooding its output streams on the private cluster: the run keeps
# what it reports, reads both streams at once, and ends.
set -uo pipefail
source "$(dirname "$0")/hostile_lib.sh"
e2e_init "$@"
hostile_up

flood() { # HOST ERRBYTES OUTBYTES
  mkdir -p "$(hostfile "$1" tuvohome/e2e/fail)"
  printf '%s %s\n' "$2" "$3" > "$(hostfile "$1" tuvohome/e2e/fail/flood)"
}

streams_cases() {
  local mb=$((1024 * 1024))
  e2e_case "two hosts, local and remote, fail after 100 MB on standard error"
  tc fail cdw 3
  tc fail sdw2 4
  flood cdw $((100 * mb)) "$mb"
  flood sdw2 $((100 * mb)) "$mb"
  tuvo_run "${BASE_ENV[@]}" -- cluster start
  expect_status 1
  expect_stdout "Starting TUVO on coordinator host, standby coordinator host, and 2 segment hosts...
ERROR: TUVO failed to start on 2 out of 4 hosts
"
  expect_stderr "$(entry cdw $'cdw stderr flood\ncdw stderr flood...')
$(entry sdw2 $'sdw2 stderr flood\nsdw2 stderr flood...')
"
  expect_calls "args=start $CALL_REST" "${REAL[@]}"
  expect_line "log file" "$(logfile)" "sdw2 ==> sdw2 stderr flood"

  e2e_case "hosts writing 50 MB to each stream at once and succeeding"
  flood cdw $((50 * mb)) $((50 * mb))
  flood sdw1 $((50 * mb)) $((50 * mb))
  tuvo_run "${BASE_ENV[@]}" -- cluster status
  expect_status 0
  expect_stdout "Checking status of TUVO servers on coordinator host, standby coordinator host, and 2 segment hosts...
TUVO is running on 4 out of 4 hosts
"
  expect_stderr ""
  expect_calls "args=status $CALL_REST" "${REAL[@]}"
}

hostile_known_hosts
streams_cases
e2e_finish
