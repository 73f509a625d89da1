#!/usr/bin/env bash
# The control commands across a cluster whose coordinator and standby
# coordinator have hosts of their own beside three segment hosts: every
# command succeeding everywhere, failing hosts, an unreachable host, the
# database down, environment and directory checks, and the log file.
set -uo pipefail
source "$(dirname "$0")/lib.sh"
e2e_init "$@"
e2e_up standby-alone 3

ALL="cdw scdw sdw1 sdw2 sdw3"
TC_SUBNET_PREFIX=10.231.0.
BASE_ENV=(TUVO_HOME=$TUVO_HOME TUVO_BASE=$TUVO_BASE)
STARS=$(printf '%.0s*' {1..77})
FRAGMENT=", standby coordinator host,"
unset_rest="HXHOME=<unset> TUVO_BASE=<unset> TUVO_CONF=<unset> JAVA_HOME=<unset>"

# name | variables | recorded call | progress line | success line
while IFS='|' read -r -u 3 name vars call progress success; do
  e2e_case "$name succeeds on every host"
  read -ra env_vars <<< "$vars"
  tuvo_run "${env_vars[@]}" -- cluster "$name"
  banner=""
  case $name in
    init) banner="$STARS
* DEPRECATION NOTICE:
* The \"tuvo cluster init\" command is deprecated and will be removed
* in a future release of TUVO.
*
* Use the \"tuvo cluster register\" command instead.
*
$STARS

" ;;
    reset) banner="$STARS
* DEPRECATION NOTICE:
* The \"tuvo cluster reset\" command is deprecated and will be removed
* in a future release of TUVO.
$STARS

" ;;
  esac
  expect_status 0
  expect_stdout "$banner${progress/@/$FRAGMENT} and 3 segment hosts...
$success on 5 out of 5 hosts
"
  expect_stderr ""
  expect_calls "$call" $ALL
done 3<<EOF
init|HXHOME=/opt/hx JAVA_HOME=/opt/java TUVO_HOME=$TUVO_HOME|args=init HXHOME=/opt/hx TUVO_BASE=<unset> TUVO_CONF=<unset> JAVA_HOME=/opt/java|Initializing TUVO on coordinator host@|TUVO initialized successfully
start|${BASE_ENV[*]}|args=start HXHOME=<unset> TUVO_BASE=$TUVO_BASE TUVO_CONF=<unset> JAVA_HOME=<unset>|Starting TUVO on coordinator host@|TUVO started successfully
stop|${BASE_ENV[*]}|args=stop HXHOME=<unset> TUVO_BASE=$TUVO_BASE TUVO_CONF=<unset> JAVA_HOME=<unset>|Stopping TUVO on coordinator host@|TUVO stopped successfully
status|${BASE_ENV[*]}|args=status HXHOME=<unset> TUVO_BASE=$TUVO_BASE TUVO_CONF=<unset> JAVA_HOME=<unset>|Checking status of TUVO servers on coordinator host@|TUVO is running
register|HXHOME=/opt/hx TUVO_HOME=$TUVO_HOME|args=register HXHOME=/opt/hx TUVO_BASE=<unset> TUVO_CONF=<unset> JAVA_HOME=<unset>|Installing TUVO extension on coordinator host@|TUVO extension has been installed
reset|TUVO_HOME=$TUVO_HOME|args=reset --force $unset_rest|Resetting TUVO on coordinator host@|TUVO has been reset
restart|${BASE_ENV[*]}|args=restart HXHOME=<unset> TUVO_BASE=$TUVO_BASE TUVO_CONF=<unset> JAVA_HOME=<unset>|Restarting TUVO on coordinator host@|TUVO restarted successfully
prepare|${BASE_ENV[*]}|args=prepare HXHOME=<unset> TUVO_BASE=$TUVO_BASE TUVO_CONF=<unset> JAVA_HOME=<unset>|Preparing TUVO on coordinator host@|TUVO prepared successfully
migrate|TUVO_HOME=$TUVO_HOME TUVO_CONF=/opt/tuvo/oldconf TUVO_BASE=$TUVO_BASE|args=migrate HXHOME=<unset> TUVO_BASE=$TUVO_BASE TUVO_CONF=/opt/tuvo/oldconf JAVA_HOME=<unset>|Migrating TUVO configuration on coordinator host@|TUVO configuration migrated successfully
EOF

e2e_case "the coordinator's host runs its command locally, the others through ssh as root"
tuvo_run "${BASE_ENV[@]}" -- cluster status
expect_status 0
expect_no_line "sshd log of cdw" "$(hostfile cdw ssh/sshd.log)" "Accepted publickey"
for h in scdw sdw1 sdw2 sdw3; do
  grep -q "Accepted publickey for root from $TC_SUBNET_PREFIX" "$(hostfile "$h" ssh/sshd.log)" ||
    e2e_fail "no ssh login as root on $h"
  # First contact recorded the host's key in the private known hosts.
  grep -q "^$h " "$E2E_HOME/.ssh/known_hosts" || e2e_fail "no key of $h in the private known_hosts"
done
expect_no_cluster_key_in_machine_known_hosts

e2e_case "one host failing with several lines on standard error"
tc fail sdw2 3 "ignored output" $'port 8080 already in use\nsee /opt/tuvo/base/logs/tuvo.log\nshutting down\n'
tuvo_run "${BASE_ENV[@]}" -- cluster start
expect_status 1
expect_stdout "Starting TUVO on coordinator host, standby coordinator host, and 3 segment hosts...
ERROR: TUVO failed to start on 1 out of 5 hosts
"
expect_stderr "sdw2 ==> port 8080 already in use
see /opt/tuvo/base/logs/tuvo.log...
"
expect_calls "args=start HXHOME=<unset> TUVO_BASE=$TUVO_BASE TUVO_CONF=<unset> JAVA_HOME=<unset>" $ALL

e2e_case "a failing host that writes only to standard output"
tc fail sdw1 1 $'TUVO is not running\n'
tuvo_run "${BASE_ENV[@]}" -- cluster status
expect_status 1
expect_stdout "Checking status of TUVO servers on coordinator host, standby coordinator host, and 3 segment hosts...
ERROR: TUVO is not running on 1 out of 5 hosts
"
expect_stderr "sdw1 ==> TUVO is not running

"

e2e_case "several failing hosts, the coordinator's among them, in host order"
tc fail sdw3 2 "" "no such profile"
tc fail cdw 1 "" $'cannot write pid file\n'
tuvo_run "${BASE_ENV[@]}" -- cluster stop
expect_status 1
expect_stdout "Stopping TUVO on coordinator host, standby coordinator host, and 3 segment hosts...
ERROR: TUVO failed to stop on 2 out of 5 hosts
"
expect_stderr "cdw ==> cannot write pid file

sdw3 ==> no such profile
"

e2e_case "an unreachable host while the others succeed"
tc stop-sshd sdw3
tuvo_run "${BASE_ENV[@]}" -- cluster restart
tc start-sshd sdw3
expect_status 1
expect_stdout "Restarting TUVO on coordinator host, standby coordinator host, and 3 segment hosts...
ERROR: TUVO failed to restart on 1 out of 5 hosts
"
# ssh ends its own message with a carriage return and a line feed.
expect_stderr "sdw3 ==> ssh: connect to host sdw3 port 22: Connection refused"$'\r\n\n'
expect_calls "args=restart HXHOME=<unset> TUVO_BASE=$TUVO_BASE TUVO_CONF=<unset> JAVA_HOME=<unset>" cdw scdw sdw1 sdw2
expect_eq "control command calls on sdw3" "" "$(calls_of sdw3)"

e2e_case "a missing or blank variable stops the run before any host"
for row in "|Error: TUVO_HOME must be set" \
            "TUVO_BASE=$TUVO_BASE|Error: TUVO_HOME must be set" \
            "TUVO_HOME=|Error: TUVO_HOME cannot be blank" \
            "TUVO_HOME=$TUVO_HOME|Error: TUVO_BASE must be set" \
            "TUVO_HOME=$TUVO_HOME TUVO_BASE=|Error: TUVO_BASE cannot be blank"; do
  read -ra env_vars <<< "${row%%|*}"
  tuvo_run "${env_vars[@]}" -- cluster start
  expect_status 1
  expect_stdout ""
  expect_stderr "${row#*|}
"
done
tuvo_run TUVO_HOME=$TUVO_HOME TUVO_BASE=$TUVO_BASE TUVO_CONF= -- cluster migrate
expect_status 1
expect_stderr "Error: TUVO_CONF cannot be blank
"
expect_no_calls

e2e_case "prepare and migrate refuse a base directory that is the installation or the old configuration"
tuvo_run TUVO_HOME=$TUVO_HOME TUVO_BASE=$TUVO_HOME -- cluster prepare
expect_status 1
expect_stdout ""
expect_stderr "Error: the TUVO_BASE value must be different from your TUVO installation directory
"
tuvo_run TUVO_HOME=$TUVO_HOME TUVO_CONF=$TUVO_BASE TUVO_BASE=$TUVO_BASE -- cluster migrate
expect_status 1
expect_stdout ""
expect_stderr "Error: your target TUVO_BASE directory must be different from your existing TUVO_CONF directory
"
expect_no_calls
# Compared byte for byte: a trailing slash makes the directories differ.
tuvo_run TUVO_HOME=$TUVO_HOME TUVO_BASE=$TUVO_HOME/ -- cluster prepare
expect_status 0
expect_calls "args=prepare HXHOME=<unset> TUVO_BASE=$TUVO_HOME/ TUVO_CONF=<unset> JAVA_HOME=<unset>" $ALL

e2e_case "the database down"
tc pg-stop
refused="ERROR: Could not connect to HXDB.
could not connect to server: Connection refused
	Is the server running on host \"cdw\" and accepting
	TCP/IP connections on port 5432?
Please make sure that your Halix database is running and you are on the coordinator node.
"
tuvo_run "${BASE_ENV[@]}" -- cluster start
expect_status 1
expect_stdout ""
expect_stderr "$refused"
# Reported before the missing variables are even looked at.
tuvo_run -- cluster status
expect_status 1
expect_stderr "$refused"
tc pg-start
expect_no_calls

e2e_case "the log file is in the account's own home, not in \$HOME"
empty_log
tuvo_run "${BASE_ENV[@]}" -- cluster status
expect_status 0
tuvo_run TUVO_HOME=$TUVO_HOME -- cluster start
expect_text "log file" "Checking status of TUVO servers on coordinator host, standby coordinator host, and 3 segment hosts...
TUVO is running on 5 out of 5 hosts
Error: TUVO_BASE must be set
" "$(logfile)"
[ ! -e "$E2E_DECOY_HOME/hxAdminLogs" ] || e2e_fail "a log directory appeared under \$HOME"

e2e_case "PGHOST, PGPORT and PGUSER reach the database"
tuvo_run "${BASE_ENV[@]}" PGHOST=cdw PGPORT=5432 PGUSER=postgres -- cluster status
expect_status 0
tuvo_run "${BASE_ENV[@]}" PGHOST=cdw PGPORT=5433 -- cluster status
expect_status 1
expect_stderr "ERROR: Could not connect to HXDB.
could not connect to server: Connection refused
	Is the server running on host \"cdw\" and accepting
	TCP/IP connections on port 5433?
Please make sure that your Halix database is running and you are on the coordinator node.
"

e2e_case "a segment configuration without hosts is an error, not a success on no host"
tc psql -q -v ON_ERROR_STOP=1 -c "BEGIN; CREATE TABLE hx.saved_rows AS SELECT * FROM hx.hx_segment_configuration; DELETE FROM hx.hx_segment_configuration; COMMIT;" >/dev/null
tuvo_run "${BASE_ENV[@]}" -- cluster start
expect_status 1
expect_stdout ""
expect_stderr "Error: the segment configuration lists no hosts to run on
"
tc psql -q -v ON_ERROR_STOP=1 -c "BEGIN; INSERT INTO hx.hx_segment_configuration SELECT * FROM hx.saved_rows; DROP TABLE hx.saved_rows; COMMIT;" >/dev/null
expect_no_calls

e2e_finish
