#!/usr/bin/env bash
# How the cluster's shape shows in the run: which hosts run a command, how
# the progress line names them and how the summary counts them.
# Extra arguments: LAYOUT NSEG.
set -uo pipefail
source "$(dirname "$0")/lib.sh"
e2e_init "$@"
layout=${E2E_ARGS[0]:?layout}
nseg=${E2E_ARGS[1]:?number of segment hosts}
e2e_up "$layout" "$nseg"

plural() { [ "$1" -eq 1 ] || printf s; }

# The hosts each scope reaches, and the words of the progress lines.
sdw=$(for ((i = 1; i <= nseg; i++)); do printf 'sdw%d ' "$i"; done)
case $layout in
  standby-alone)
    run_hosts="cdw scdw $sdw"; sync_hosts="scdw $sdw"
    fragment=", standby coordinator host,"; sync_fragment=" standby coordinator host and"
    segs=$nseg; sync_segs=$nseg ;;
  standby-shared | no-standby)
    run_hosts="cdw $sdw"; sync_hosts=$sdw; fragment=""; sync_fragment=""
    segs=$nseg; sync_segs=$nseg ;;
  coord-shared)
    # The coordinator's host holds segments: sync includes it and counts it
    # as a segment host.
    run_hosts="cdw $sdw"; sync_hosts="cdw $sdw"; fragment=""; sync_fragment=""
    segs=$nseg; sync_segs=$((nseg + 1)) ;;
esac
read -ra run_hosts <<< "$run_hosts"
read -ra sync_hosts <<< "$sync_hosts"
n=${#run_hosts[@]}
ns=${#sync_hosts[@]}

e2e_case "$layout: start runs once on every host"
tuvo_run TUVO_HOME=$TUVO_HOME TUVO_BASE=$TUVO_BASE -- cluster start
expect_status 0
expect_stdout "Starting TUVO on coordinator host$fragment and $segs segment host$(plural "$segs")...
TUVO started successfully on $n out of $n host$(plural "$n")
"
expect_stderr ""
expect_calls "args=start HXHOME=<unset> TUVO_BASE=$TUVO_BASE TUVO_CONF=<unset> JAVA_HOME=<unset>" "${run_hosts[@]}"

e2e_case "$layout: one failing host"
last=${run_hosts[n - 1]}
tc fail "$last" 1 "" $'not started\n'
tuvo_run TUVO_HOME=$TUVO_HOME TUVO_BASE=$TUVO_BASE -- cluster start
expect_status 1
expect_stdout "Starting TUVO on coordinator host$fragment and $segs segment host$(plural "$segs")...
ERROR: TUVO failed to start on 1 out of $n host$(plural "$n")
"
expect_stderr "$last ==> not started

"

e2e_case "$layout: sync reaches the hosts that need the configuration"
coord_base=$(hostfile cdw base)
mkdir -p "$coord_base"/{conf,lib,servers}
printf 'layout=%s\n' "$layout" > "$coord_base/conf/tuvo-site.xml"
tuvo_run TUVO_BASE=$TUVO_BASE -- cluster sync
expect_status 0
expect_stdout "Syncing TUVO configuration files from coordinator host to$sync_fragment $sync_segs segment host$(plural "$sync_segs")...
TUVO configs synced successfully on $ns out of $ns host$(plural "$ns")
"
expect_stderr ""
for h in $(bash "$TC" hosts "$E2E_CLUSTER"); do
  [ "$h" = cdw ] && continue
  if [[ " ${sync_hosts[*]} " == *" $h "* ]]; then
    cmp -s "$coord_base/conf/tuvo-site.xml" "$(hostfile "$h" base)/conf/tuvo-site.xml" || e2e_fail "$h not synced"
  else
    [ ! -e "$(hostfile "$h" base)/conf" ] || e2e_fail "$h synced though not selected"
  fi
done
if [[ " ${sync_hosts[*]} " == *" cdw "* ]]; then
  # The coordinator's host receives an rsync towards itself.
  grep -q "Accepted publickey for root" "$(hostfile cdw ssh/sshd.log)" || e2e_fail "no rsync login on cdw"
else
  ! grep -q "Accepted publickey" "$(hostfile cdw ssh/sshd.log)" || e2e_fail "cdw was contacted through ssh"
fi

e2e_finish
