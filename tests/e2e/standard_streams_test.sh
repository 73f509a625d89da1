#!/usr/bin/env bash
# Standard streams as pipelines, cron and daemons leave them, on the private
# cluster: output into a pipe that nobody reads (`tuvo cluster start | true`,
# `... | head -c1`), and descriptors 0, 1 or 2 closed (`>&-`). The run still
# asks every host, every line reaches the log file exactly once, nothing but
# those lines lands there or in the database connection, and the exit status
# is the run's own. Standard output on a full disk is said and fails the
# run; a pipe handed over non-blocking and read slowly gets every byte.
set -uo pipefail
source "$(dirname "$0")/lib.sh"
e2e_init "$@"
e2e_up standby-alone 2

ALL=(cdw scdw sdw1 sdw2)
BASE_ENV=("TUVO_HOME=$TUVO_HOME" "TUVO_BASE=$TUVO_BASE")
CALL_REST="HXHOME=<unset> TUVO_BASE=$TUVO_BASE TUVO_CONF=<unset> JAVA_HOME=<unset>"
PG_LOG=$E2E_CLUSTER/pg/server.log

START="Starting TUVO on coordinator host, standby coordinator host, and 2 segment hosts...
TUVO started successfully on 4 out of 4 hosts
"
STATUS_OUT="Checking status of TUVO servers on coordinator host, standby coordinator host, and 2 segment hosts...
ERROR: TUVO is not running on 1 out of 4 hosts
"
STATUS_ERR="sdw2 ==> sdw2: TUVO is not running

"

# Shell words, run in the coordinator right before tuvo, that leave
# descriptor 4 the write end of a pipe whose every reader is gone: the
# first write into it fails at once, without any race with a reader.
# shellcheck disable=SC2016 # expanded by that shell, not this one
PIPE_NOBODY_READS='d=$(mktemp -d) && mkfifo "$d/p" && exec 3<>"$d/p" 4>"$d/p" && exec 3<&- && rm -r "$d" && '

# tuvo_with SETUP REDIRECTIONS ARGS...: runs tuvo as tuvo_run does, with
# SIGPIPE at its default disposition as a shell pipeline gives it, and
# with REDIRECTIONS (for example ">&-") applied to tuvo itself after SETUP.
# Whatever still reaches the outer standard output and error lands in
# $E2E_OUT/stdout and $E2E_OUT/stderr.
tuvo_with() {
  local setup=$1 redirections=$2
  shift 2
  STATUS=0
  bash "$TC" coord "$E2E_CLUSTER" "${E2E_CLEAN_ENV[@]}" "${BASE_ENV[@]}" timeout 60 env --default-signal=PIPE \
    /bin/sh -c "$setup"'exec "$0" "$@" '"$redirections" "$TUVO_BIN" "$@" \
    </dev/null >"$E2E_OUT/stdout" 2>"$E2E_OUT/stderr" || STATUS=$?
}

expect_log() { expect_text "log file" "$1" "$(logfile)"; }

# One run first, so that ssh knows every host's key: the note of a first
# contact would otherwise open a failing host's entry.
tuvo_run "${BASE_ENV[@]}" -- cluster status
[ "$STATUS" = 0 ] || { echo "FAIL: the first run failed: $(cat "$E2E_OUT/stderr")" >&2; exit 1; }

# --- a pipe that nobody reads ------------------------------------------------

e2e_case "start with standard output into a pipe nobody reads asks every host and exits 0"
empty_log
tuvo_with "$PIPE_NOBODY_READS" ">&4 4>&-" cluster start
expect_status 0
expect_stdout ""
expect_stderr ""
expect_calls "args=start $CALL_REST" "${ALL[@]}"
expect_log "$START"

# expect_stream WHICH KEY: the outer stdout or stderr holds what still
# reaches a stream left open: out (the summary), err (the entry) or - (nothing).
expect_stream() {
  local text=""
  case $2 in
    out) text=$STATUS_OUT ;;
    err) text=$STATUS_ERR ;;
  esac
  "expect_$1" "$text"
}

# Every case has a failing host: sdw2 says why on its standard error.
# descriptors | redirections | what the outer stdout gets | ... stderr
while IFS='|' read -r -u 3 descriptors redirections out err; do
  setup=""
  [ "$descriptors" = "into a pipe nobody reads" ] && setup=$PIPE_NOBODY_READS
  e2e_case "status with a failing host, $redirections ($descriptors): each line logged once, none into the database"
  tc fail sdw2 3 "" "sdw2: TUVO is not running"$'\n'
  empty_log
  pg_before=$(stat -c %s "$PG_LOG")
  tuvo_with "$setup" "$redirections" cluster status
  expect_status 1
  expect_stream stdout "$out"
  expect_stream stderr "$err"
  expect_calls "args=status $CALL_REST" "${ALL[@]}"
  expect_log "$STATUS_OUT$STATUS_ERR"
  tail -c +"$((pg_before + 1))" "$PG_LOG" > "$E2E_OUT/pg.log"
  expect_no_line "database server log" "$E2E_OUT/pg.log" "invalid frontend message type"
done 3<<'EOF'
into a pipe nobody reads|>&4 4>&-|-|err
into a pipe nobody reads|2>&4 4>&-|out|-
into a pipe nobody reads|>&4 2>&4 4>&-|-|-
closed|>&-|-|err
closed|2>&-|out|-
closed|>&- 2>&-|-|-
closed|<&- >&- 2>&-|-|-
EOF

# --- a full disk, and a pipe handed over non-blocking --------------------------

NOTICE="Cannot write standard output: no space left on device"

e2e_case "standard output on a full disk (/dev/full): said once, and every host succeeding is status 1"
empty_log
rm -f "$E2E_OUT/report.json"
BASE_ENV+=("TUVO_REPORT=$E2E_OUT/report.json")
tuvo_with "" ">/dev/full" cluster start
unset 'BASE_ENV[-1]'
expect_status 1
expect_stderr "$NOTICE
"
expect_calls "args=start $CALL_REST" "${ALL[@]}"
expect_log "${START%%$'\n'*}
$NOTICE
${START#*$'\n'}"
expect_eq "the report's status" '[1,0]' "$(jq -c '[.exit_status, .counts.failed]' "$E2E_OUT/report.json")"

e2e_case "standard output on a full disk with a failing host: the notice, then the host's entry"
tc fail sdw2 3 "" "sdw2: TUVO is not running"$'\n'
empty_log
tuvo_with "" ">/dev/full" cluster status
expect_status 1
expect_stderr "$NOTICE
$STATUS_ERR"
expect_log "${STATUS_OUT%%$'\n'*}
$NOTICE
${STATUS_OUT#*$'\n'}$STATUS_ERR"

# Every host fails with a line of 128,000 bytes on its standard error, of
# which its entry shows 4 KiB: a failure list of some 16 kB, four times what
# the slow reader's pipe holds.
BIG_HOME=/opt/tuvo/base/big
big_command() {
  cat <<'EOF'
#!/bin/bash
head -c 128000 /dev/zero | tr '\0' x >&2
echo >&2
exit 3
EOF
}
e2e_control_command big big_command "${ALL[@]}"

# Runs the words after it with standard output and error on one pipe whose
# writing end is non-blocking, as event loops and CI agents hand it over,
# read 4 kB at a time with a pause after each; what came is in the file. The
# pipe holds a page only, far less than the failure list, whose entries show
# at most 4 KiB of a line.
cat > "$E2E_OUT/slow_reader.py" <<'PY'
import fcntl, os, subprocess, sys, time
r, w = os.pipe()
fcntl.fcntl(r, 1031, 4096)  # F_SETPIPE_SZ
os.set_blocking(w, False)
child = subprocess.Popen(sys.argv[2:], stdin=subprocess.DEVNULL, stdout=w, stderr=w)
os.close(w)
got = bytearray()
while True:
    chunk = os.read(r, 4096)
    if not chunk:
        break
    got += chunk
    time.sleep(0.005)
with open(sys.argv[1], "wb") as out:
    out.write(got)
sys.exit(child.wait())
PY

e2e_case "a non-blocking pipe read slowly gets the whole failure list"
empty_log
tuvo_words "TUVO_HOME=$BIG_HOME" "TUVO_BASE=$TUVO_BASE" -- cluster status
STATUS=0
bash "$TC" coord "$E2E_CLUSTER" python3 "$E2E_OUT/slow_reader.py" "$E2E_OUT/through-pipe" "${TUVO_WORDS[@]}" \
  </dev/null >"$E2E_OUT/stdout" 2>"$E2E_OUT/stderr" || STATUS=$?
expect_status 1
expect_stdout ""
expect_stderr ""
line="$(head -c 4096 /dev/zero | tr '\0' x) [cut at 4096 of 128000 bytes]"
{
  printf '%s\n' "${STATUS_OUT%%$'\n'*}" "ERROR: TUVO is not running on 4 out of 4 hosts"
  for h in "${ALL[@]}"; do printf '%s ==> %s\n\n' "$h" "$line"; done
} > "$E2E_OUT/expected-pipe"
expect_eq "bytes through the pipe" "$(stat -c %s "$E2E_OUT/expected-pipe")" "$(stat -c %s "$E2E_OUT/through-pipe")"
cmp -s "$E2E_OUT/expected-pipe" "$E2E_OUT/through-pipe" || e2e_fail "the pipe's text differs from the failure list"
cmp -s "$E2E_OUT/expected-pipe" "$(logfile)" || e2e_fail "the log differs from the failure list"

# A control command that tells how a pipe whose reader ends treats its
# writer: killed by SIGPIPE (141) when the command started with the signal
# at its default, as it must although tuvo itself ignores it.
PIPE_HOME=/opt/tuvo/base/pipe
pipe_command() {
  cat <<EOF
#!/bin/bash
yes | head -c 1 >/dev/null
echo "\${PIPESTATUS[0]}" > $PIPE_HOME/yes-status
EOF
}
e2e_control_command pipe pipe_command "${ALL[@]}"

e2e_case "host commands still start with SIGPIPE at its default while tuvo ignores it"
empty_log
saved_env=("${BASE_ENV[@]}")
BASE_ENV=("TUVO_HOME=$PIPE_HOME" "TUVO_BASE=$TUVO_BASE")
tuvo_with "$PIPE_NOBODY_READS" ">&4 4>&-" cluster start
BASE_ENV=("${saved_env[@]}")
expect_status 0
for h in "${ALL[@]}"; do
  expect_eq "status of yes on $h" 141 "$(cat "$(hostfile "$h" base)/pipe/yes-status" 2>&1)"
done
expect_log "$START"

e2e_case "reload asked with every standard descriptor closed: the question stays out of the log, the answer is no"
empty_log
tuvo_with "" "<&- >&- 2>&-" cluster reload
expect_status 1
expect_log "Error: tuvo reload cancelled
"
for h in "${ALL[@]}"; do expect_eq "reload requests on $h" "" "$(reloads_of "$h")"; done

e2e_finish
