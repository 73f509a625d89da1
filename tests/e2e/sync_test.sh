#!/usr/bin/env bash
# sync: rsync pushes the coordinator's conf, lib and servers directories to
# every other host; --delete removes what the coordinator no longer has.
set -uo pipefail
source "$(dirname "$0")/lib.sh"
e2e_init "$@"
e2e_up standby-alone 3

TARGETS="scdw sdw1 sdw2 sdw3"
coord_base=$(hostfile cdw base)
PROGRESS="Syncing TUVO configuration files from coordinator host to standby coordinator host and 3 segment hosts...
"

# The coordinator's configuration, with a log directory that is not synced.
mkdir -p "$coord_base"/{conf,lib,servers/default,servers/hive,logs}
printf 'jdbc.url=jdbc:postgresql://cdw:5432/postgres\n' > "$coord_base/conf/tuvo-site.xml"
printf '#!/bin/sh\necho env\n' > "$coord_base/conf/tuvo-env.sh"
chmod 0750 "$coord_base/conf/tuvo-env.sh"
head -c 20000 /dev/urandom > "$coord_base/lib/driver.jar"
printf 'hive.metastore=thrift://sdw1:9083\n' > "$coord_base/servers/hive/hive-site.xml"
: > "$coord_base/servers/default/.keep"
printf 'coordinator log\n' > "$coord_base/logs/tuvo.log"

synced_like_coordinator() { # HOST
  local target
  target=$(hostfile "$1" base)
  for d in conf lib servers; do
    diff -r "$coord_base/$d" "$target/$d" >/dev/null || e2e_fail "$d on $1 differs from the coordinator's"
  done
  expect_eq "mode of conf/tuvo-env.sh on $1" 750 "$(stat -c %a "$target/conf/tuvo-env.sh" 2>/dev/null)"
}

e2e_case "sync copies conf, lib and servers onto every other host"
tuvo_run TUVO_BASE=$TUVO_BASE -- cluster sync
expect_status 0
expect_stdout "${PROGRESS}TUVO configs synced successfully on 4 out of 4 hosts
"
expect_stderr ""
for h in $TARGETS; do
  synced_like_coordinator "$h"
  [ ! -e "$(hostfile "$h" base)/logs" ] || e2e_fail "logs were copied to $h"
done
expect_no_calls

e2e_case "extraneous files stay without --delete"
for h in $TARGETS; do
  t=$(hostfile "$h" base)
  printf 'stale\n' > "$t/conf/stale.xml"
  mkdir -p "$t/servers/old" "$t/logs"
  printf 'old\n' > "$t/servers/old/old-site.xml"
  printf '%s log\n' "$h" > "$t/logs/tuvo.log"
done
printf 'jdbc.url=jdbc:postgresql://cdw:16000/postgres\n' > "$coord_base/conf/tuvo-site.xml"
tuvo_run TUVO_BASE=$TUVO_BASE -- cluster sync
expect_status 0
for h in $TARGETS; do
  t=$(hostfile "$h" base)
  if [ ! -e "$t/conf/stale.xml" ] || [ ! -e "$t/servers/old/old-site.xml" ]; then e2e_fail "sync deleted files on $h"; fi
  cmp -s "$coord_base/conf/tuvo-site.xml" "$t/conf/tuvo-site.xml" || e2e_fail "changed file not copied to $h"
done

for flag in --delete -d; do
  e2e_case "sync $flag removes what the coordinator lacks, and nothing outside the three directories"
  for h in $TARGETS; do
    t=$(hostfile "$h" base)
    printf 'stale\n' > "$t/conf/stale.xml"
    mkdir -p "$t/servers/old"
    printf 'old\n' > "$t/servers/old/old-site.xml"
  done
  tuvo_run TUVO_BASE=$TUVO_BASE -- cluster sync "$flag"
  expect_status 0
  expect_stdout "${PROGRESS}TUVO configs synced successfully on 4 out of 4 hosts
"
  for h in $TARGETS; do
    t=$(hostfile "$h" base)
    synced_like_coordinator "$h"
    if [ -e "$t/conf/stale.xml" ] || [ -e "$t/servers/old" ]; then e2e_fail "extraneous files left on $h"; fi
    expect_eq "logs on $h" "$h log" "$(cat "$t/logs/tuvo.log" 2>/dev/null)"
  done
done

e2e_case "sync to an unreachable host fails that host only"
printf 'jdbc.url=jdbc:postgresql://cdw:16000/postgres?changed\n' > "$coord_base/conf/tuvo-site.xml"
tc stop-sshd sdw1
tuvo_run TUVO_BASE=$TUVO_BASE -- cluster sync
tc start-sshd sdw1
expect_status 1
expect_stdout "${PROGRESS}ERROR: TUVO configs failed to sync on 1 out of 4 hosts
"
# The second line is rsync's own wording; the entry keeps two lines and "...".
first=$(head -n 1 "$E2E_OUT/stderr")
expect_eq "first line of the failure entry" "sdw1 ==> ssh: connect to host sdw1 port 22: Connection refused"$'\r' "$first"
expect_eq "lines of the failure entry" 2 "$(wc -l < "$E2E_OUT/stderr")"
[[ $(sed -n 2p "$E2E_OUT/stderr") == rsync*... ]] || e2e_fail "second line of the entry is not rsync's, ended by ..."
for h in scdw sdw2 sdw3; do
  cmp -s "$coord_base/conf/tuvo-site.xml" "$(hostfile "$h" base)/conf/tuvo-site.xml" || e2e_fail "$h not synced"
done

e2e_case "sync needs TUVO_BASE"
tuvo_run TUVO_HOME=$TUVO_HOME -- cluster sync
expect_status 1
expect_stdout ""
expect_stderr "Error: TUVO_BASE must be set
"

e2e_finish
