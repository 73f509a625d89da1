#!/usr/bin/env bash
# Hosts whose ssh is refused on the private cluster: sshd stopped, our key
# refused; each host fails plainly and the others run.
set -uo pipefail
source "$(dirname "$0")/hostile_lib.sh"
e2e_init "$@"
hostile_up

refused_cases() {
  e2e_case "sshd stopped on one host and our key refused on another"
  tc stop-sshd sdw1
  deny_key sdw2
  tuvo_run "${BASE_ENV[@]}" -- cluster status
  tc start-sshd sdw1
  allow_key sdw2
  expect_status 1
  expect_stdout "Checking status of TUVO servers on coordinator host, standby coordinator host, and 2 segment hosts...
ERROR: TUVO is not running on 2 out of 4 hosts
"
  expect_stderr "$(entry sdw1 $'ssh: connect to host sdw1 port 22: Connection refused\r')

$(entry sdw2 $'root@sdw2: Permission denied (publickey).\r')

"
  expect_calls "args=status $CALL_REST" cdw scdw
  expect_eq "calls on sdw1" "" "$(calls_of sdw1)"
  expect_eq "calls on sdw2" "" "$(calls_of sdw2)"
}

hostile_known_hosts
refused_cases
e2e_finish
