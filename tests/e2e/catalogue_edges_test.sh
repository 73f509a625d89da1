#!/usr/bin/env bash
# Segment configurations at the edge: one that holds only the coordinator
# (a cluster all the same, where sync has no host to copy to), one without
# rows (an error), and rows without a host name (that host fails unrun,
# naming the rows; every other host runs).
set -uo pipefail
source "$(dirname "$0")/lib.sh"
e2e_init "$@"
e2e_up standby-alone 2

BASE_ENV=("TUVO_HOME=$TUVO_HOME" "TUVO_BASE=$TUVO_BASE")
CALL_REST="HXHOME=<unset> TUVO_BASE=$TUVO_BASE TUVO_CONF=<unset> JAVA_HOME=<unset>"
coord_base=$(hostfile cdw base)
mkdir -p "$coord_base"/{conf,lib,servers}
printf 'x=1\n' > "$coord_base/conf/tuvo-site.xml"

sql() { tc psql -q -v ON_ERROR_STOP=1 -c "$1" >/dev/null || e2e_fail "SQL failed: $1"; }
save_rows() { sql "CREATE TABLE hx.saved_rows AS SELECT * FROM hx.hx_segment_configuration;"; }
restore_rows() {
  sql "BEGIN; DELETE FROM hx.hx_segment_configuration; INSERT INTO hx.hx_segment_configuration SELECT * FROM hx.saved_rows; DROP TABLE hx.saved_rows; COMMIT;"
}
# synced_to HOST...: HOST got the coordinator's configuration; reset with unsync.
synced_to() {
  local h
  for h in "$@"; do
    cmp -s "$coord_base/conf/tuvo-site.xml" "$(hostfile "$h" base)/conf/tuvo-site.xml" || e2e_fail "sync did not reach $h"
  done
}
unsync() {
  local h b
  for h in scdw sdw1 sdw2; do
    b=$(hostfile "$h" base)
    rm -rf "${b:?}"/{conf,lib,servers}
  done
}

e2e_case "only the coordinator: sync has no host to copy to and says so, start runs on the coordinator"
save_rows
sql "DELETE FROM hx.hx_segment_configuration WHERE content <> -1 OR role <> 'p';"
empty_log
tuvo_run "TUVO_BASE=$TUVO_BASE" -- cluster sync
expect_status 0
expect_stdout "Syncing TUVO configuration files from coordinator host to 0 segment hosts...
TUVO configs synced successfully on 0 out of 0 hosts
"
expect_stderr ""
expect_text "log file" "Syncing TUVO configuration files from coordinator host to 0 segment hosts...
TUVO configs synced successfully on 0 out of 0 hosts
" "$(logfile)"
tuvo_run "${BASE_ENV[@]}" -- cluster start
expect_status 0
expect_stdout "Starting TUVO on coordinator host and 0 segment hosts...
TUVO started successfully on 1 out of 1 host
"
expect_stderr ""
expect_calls "args=start $CALL_REST" cdw
for h in scdw sdw1 sdw2; do expect_eq "calls on $h" "" "$(calls_of "$h")"; done
restore_rows

e2e_case "no rows at all: sync too ends with the error and runs nothing"
save_rows
sql "DELETE FROM hx.hx_segment_configuration;"
tuvo_run "TUVO_BASE=$TUVO_BASE" -- cluster sync
expect_status 1
expect_stdout ""
expect_stderr "Error: the segment configuration lists no hosts to run on
"
restore_rows
for h in scdw sdw1 sdw2; do [ ! -e "$(hostfile "$h" base)/conf" ] || e2e_fail "sync reached $h"; done

e2e_case "rows without a host name: that host fails naming their dbids, the others run"
save_rows
# A segment of its own and the mirror of content 0, both without a host.
sql "INSERT INTO hx.hx_segment_configuration VALUES
  (20, 2, 'p', 'p', 's', 'u', 6002, '', '', '/data/primary/hxseg2'),
  (21, 0, 'm', 'm', 's', 'u', 7100, '', 'sdw9', '/data/mirror/hxseg0');"
entry=" ==> no host name in the segment configuration for dbid 20, 21
"
for cmd in status start; do
  tuvo_run "${BASE_ENV[@]}" -- cluster $cmd
  expect_status 1
  case $cmd in
    status) expect_stdout "Checking status of TUVO servers on coordinator host, standby coordinator host, and 3 segment hosts...
ERROR: TUVO is not running on 1 out of 5 hosts
" ;;
    start) expect_stdout "Starting TUVO on coordinator host, standby coordinator host, and 3 segment hosts...
ERROR: TUVO failed to start on 1 out of 5 hosts
" ;;
  esac
  expect_stderr "$entry"
  expect_calls "args=$cmd $CALL_REST" cdw scdw sdw1 sdw2
  tc reset
done
empty_log
tuvo_run "TUVO_BASE=$TUVO_BASE" -- cluster sync
expect_status 1
expect_stdout "Syncing TUVO configuration files from coordinator host to standby coordinator host and 3 segment hosts...
ERROR: TUVO configs failed to sync on 1 out of 4 hosts
"
expect_stderr "$entry"
expect_line "log file" "$(logfile)" "${entry%$'\n'}"
synced_to scdw sdw1 sdw2
unsync
restore_rows

e2e_finish
