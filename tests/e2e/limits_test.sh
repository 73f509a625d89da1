#!/usr/bin/env bash
# Host commands that cannot start, and limits that cannot fit every host
# command at once, on a cluster of 62 hosts: a limit on open files only
# makes the later commands wait for room, and a command that still cannot
# start (its program missing, an argument list too long) names the reason
# in its host's entry, on standard error and in the log file.
set -uo pipefail
source "$(dirname "$0")/lib.sh"
e2e_init "$@"
e2e_up standby-alone 60

REMOTE=(scdw)
for ((i = 1; i <= 60; i++)); do REMOTE+=("sdw$i"); done
ALL=(cdw "${REMOTE[@]}")
PROGRESS="Checking status of TUVO servers on coordinator host, standby coordinator host, and 60 segment hosts..."
STATUS_CALL="args=status HXHOME=<unset> TUVO_BASE=$TUVO_BASE TUVO_CONF=<unset> JAVA_HOME=<unset>"

# entries TEXT HOST...: one failure entry per host, each saying TEXT.
entries() {
  local text=$1 h
  shift
  for h in "$@"; do printf '%s ==> %s\n' "$h" "$text"; done
}

# limited_run LIMIT VAR=VALUE... -- ARGS...: tuvo_run under ulimit -n LIMIT
# (soft and hard, so tuvo cannot raise it).
limited_run() {
  local limit=$1
  shift
  tuvo_words "$@"
  STATUS=0
  bash "$TC" coord "$E2E_CLUSTER" bash -c 'ulimit -n "$0" && exec "$@"' "$limit" "${TUVO_WORDS[@]}" \
    </dev/null >"$E2E_OUT/stdout" 2>"$E2E_OUT/stderr" || STATUS=$?
}

for limit in 64 24; do
  e2e_case "ulimit -n $limit: every one of 62 hosts is asked, none fails for want of descriptors"
  limited_run "$limit" "TUVO_HOME=$TUVO_HOME" "TUVO_BASE=$TUVO_BASE" -- cluster status
  expect_status 0
  expect_stdout "$PROGRESS
TUVO is running on 62 out of 62 hosts
"
  expect_stderr ""
  expect_calls "$STATUS_CALL" "${ALL[@]}"
done

e2e_case "ulimit -n 24: hosts started late keep their own outputs"
for h in sdw20 sdw40 sdw60; do tc fail "$h" 3 "" "$h is stopped"; done
limited_run 24 "TUVO_HOME=$TUVO_HOME" "TUVO_BASE=$TUVO_BASE" -- cluster status
expect_status 1
expect_stdout "$PROGRESS
ERROR: TUVO is not running on 3 out of 62 hosts
"
expect_stderr "sdw20 ==> sdw20 is stopped
sdw40 ==> sdw40 is stopped
sdw60 ==> sdw60 is stopped
"
expect_calls "$STATUS_CALL" "${ALL[@]}"

e2e_case "ssh missing: each remote host's entry names it, and the coordinator's own command runs"
empty_log
nossh="$E2E_WORK/no-ssh-bin"
rm -rf "$nossh" && mkdir -p "$nossh"
for f in /usr/bin/* /bin/*; do
  [ "$(basename "$f")" = ssh ] || [ -e "$nossh/$(basename "$f")" ] || ln -s "$f" "$nossh/"
done
tuvo_run "TUVO_HOME=$TUVO_HOME" "TUVO_BASE=$TUVO_BASE" PATH="$nossh" -- cluster status
expect_status 1
expect_stdout "$PROGRESS
ERROR: TUVO is not running on 61 out of 62 hosts
"
# shellcheck disable=SC2016 # the entry's own "$PATH", not the shell's
missing=$(entries 'exec: "ssh": executable file not found in $PATH' "${REMOTE[@]}")
expect_stderr "$missing
"
expect_calls "$STATUS_CALL" cdw
expect_line "log file" "$(logfile)" "sdw60 ==> exec: \"ssh\": executable file not found in \$PATH"

e2e_case "an argument list too long: every entry names it"
empty_log
long=/$(printf 'a%.0s' {1..70000})
tuvo_run TUVO_HOME="$long" TUVO_BASE="$long" -- cluster status
expect_status 1
expect_stdout "${PROGRESS}
ERROR: TUVO is not running on 62 out of 62 hosts
"
expect_stderr "$(entries 'exec: "/usr/bin/bash": argument list too long' cdw)
$(entries 'exec: "/usr/bin/ssh": argument list too long' "${REMOTE[@]}")
"
expect_line "log file" "$(logfile)" "sdw1 ==> exec: \"/usr/bin/ssh\": argument list too long"
expect_no_calls

e2e_finish
