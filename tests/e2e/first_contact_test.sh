#!/usr/bin/env bash
# A first contact with a host: ssh accepts and records its key and says so
# on standard error ("Warning: Permanently added ..."). That note is no
# reason for a failure; a failing host's entry shows the host's own words
# (or ssh's refusal) exactly as on any later run.
set -uo pipefail
source "$(dirname "$0")/lib.sh"
e2e_init "$@"
e2e_up standby-alone 2

BASE_ENV=("TUVO_HOME=$TUVO_HOME" "TUVO_BASE=$TUVO_BASE")
KNOWN_HOSTS=$E2E_HOME/.ssh/known_hosts
STATUS_LINE="Checking status of TUVO servers on coordinator host, standby coordinator host, and 2 segment hosts..."
CALL_REST="HXHOME=<unset> TUVO_BASE=$TUVO_BASE TUVO_CONF=<unset> JAVA_HOME=<unset>"

# forget_hosts: ssh knows no host's key, so the next run is a first contact.
forget_hosts() { rm -f "$KNOWN_HOSTS"; }

# deny_key HOST: HOST's sshd sees an empty authorized keys file, in HOST's
# own mount namespace only.
deny_key() { tc host "$1" mount --bind /dev/null "$E2E_CLUSTER/authorized_keys"; }
allow_key() { tc host "$1" umount "$E2E_CLUSTER/authorized_keys"; }

expect_keys_recorded() {
  local h
  for h in "$@"; do
    grep -q "^$h " "$KNOWN_HOSTS" 2>/dev/null || e2e_fail "ssh did not record the key of $h"
  done
}

e2e_case "first contact: a two-line reason keeps both lines, a reason on stdout shows"
tc fail sdw1 3 "" $'first\nsecond\n'
tc fail sdw2 3 $'written to stdout\n' ""
entries="sdw1 ==> first
second...
sdw2 ==> written to stdout

"
for contact in first later; do
  [ $contact = first ] && forget_hosts
  empty_log
  tuvo_run "${BASE_ENV[@]}" -- cluster status
  expect_status 1
  expect_stdout "$STATUS_LINE
ERROR: TUVO is not running on 2 out of 4 hosts
"
  expect_stderr "$entries"
  expect_text "log file ($contact contact)" "$STATUS_LINE
ERROR: TUVO is not running on 2 out of 4 hosts
$entries" "$(logfile)"
  expect_calls "args=status $CALL_REST" cdw scdw sdw1 sdw2
  tc reset
  tc fail sdw1 3 "" $'first\nsecond\n'
  tc fail sdw2 3 $'written to stdout\n' ""
done
# ssh went on recording the keys as ever.
expect_keys_recorded scdw sdw1 sdw2

e2e_case "first contact: ssh's own refusal is the entry, for ssh and for rsync's ssh"
forget_hosts
deny_key sdw1
tuvo_run "${BASE_ENV[@]}" -- cluster status
expect_status 1
expect_stdout "$STATUS_LINE
ERROR: TUVO is not running on 1 out of 4 hosts
"
expect_stderr "sdw1 ==> root@sdw1: Permission denied (publickey).$(printf '\r')

"
expect_calls "args=status $CALL_REST" cdw scdw sdw2

forget_hosts
mkdir -p "$(hostfile cdw base)"/{conf,lib,servers}
printf 'x=1\n' > "$(hostfile cdw base)/conf/tuvo-site.xml"
tuvo_run "TUVO_BASE=$TUVO_BASE" -- cluster sync
allow_key sdw1
expect_status 1
expect_stdout "Syncing TUVO configuration files from coordinator host to standby coordinator host and 2 segment hosts...
ERROR: TUVO configs failed to sync on 1 out of 3 hosts
"
expect_stderr "sdw1 ==> root@sdw1: Permission denied (publickey).$(printf '\r')
rsync: connection unexpectedly closed (0 bytes received so far) [sender]...
"
for h in scdw sdw2; do
  cmp -s "$(hostfile cdw base)/conf/tuvo-site.xml" "$(hostfile "$h" base)/conf/tuvo-site.xml" ||
    e2e_fail "sync did not reach $h"
done
expect_keys_recorded scdw sdw1 sdw2

e2e_case "first contact on success: nothing on standard error, as ever"
forget_hosts
tuvo_run "${BASE_ENV[@]}" -- cluster status
expect_status 0
expect_stdout "$STATUS_LINE
TUVO is running on 4 out of 4 hosts
"
expect_stderr ""

e2e_finish
