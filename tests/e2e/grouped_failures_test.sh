#!/usr/bin/env bash
# TUVO_GROUP_FAILURES on a private cluster of 250 segment hosts with three
# kinds of failure: a reason on standard error shared by most failed hosts,
# another on standard output, and sshd stopped on a few (ssh's reason names
# each host, so each keeps an entry of its own), with one host failing
# alone and two catalogue names holding an escape sequence. Grouped, the
# hosts that failed alike share one entry named in range form, the log file
# gets what the screen gets, and the run report is one record per host as
# ever; on a terminal (tmux) the list is what was printed, every control
# character shown, and fits the screen. Unset, empty, 0 and off give the
# usual list byte for byte; a value not understood stops the run before the
# database is asked.
set -uo pipefail
source "$(dirname "$0")/lib.sh"
e2e_init "$@"
command -v tmux >/dev/null || { echo "SKIP: no tmux"; exit "$E2E_SKIP"; }
NSEG=250
# 254 ssh logins at once take far more than the usual bound of a run on
# two busy CPUs.
E2E_TUVO_BOUND=600
e2e_up standby-alone "$NSEG"

ENV=("TUVO_HOME=$TUVO_HOME" "TUVO_BASE=$TUVO_BASE")
NAMED=$'evil\e]0;owned\a'
# In range form the bracket of the name is written with a backslash.
RANGED=$'evil\e\\]0;owned\a'
SHOWN_RANGED='evil\x1b\]0;owned\x07'
# Two rows whose host names ssh refuses, alike.
tc psql -q -v ON_ERROR_STOP=1 \
  -c "INSERT INTO hx.hx_segment_configuration VALUES
        (2000, 1000, 'p', 'p', 's', 'u', 6100, E'evil\\033]0;owned\\0071', 'x', '/data/x'),
        (2001, 1001, 'p', 'p', 's', 'u', 6100, E'evil\\033]0;owned\\0072', 'x', '/data/x');" \
  >/dev/null || { echo "FAIL: could not insert the rows" >&2; exit 1; }
HOSTS=$((NSEG + 4))

# One run first, so that ssh knows every host's key.
tuvo_run "${ENV[@]}" -- cluster status
expect_status 1

# The failures: most of sdw1..sdw150 with two lines on standard error (and
# more), sdw151..sdw200 but every tenth with one line on standard output,
# sshd stopped on sdw33, sdw77, sdw120, and sdw42 alone with a reason of
# its own; the rest succeed.
HOME_ERR=$'tuvo: TUVO_HOME /opt/tuvo/home is not an installation\nsee /opt/tuvo/base/logs/tuvo.log\nmore\n'
DOWN_OUT=$'TUVO server is not running\n'
STOPPED="sdw33 sdw77 sdw120"
failures() {
  local n f
  for ((n = 1; n <= 200; n++)); do
    f=$(hostfile "sdw$n" tuvohome/e2e/fail)
    mkdir -p "$f"
    if [ "$n" = 42 ]; then
      printf '%s\n' 1 > "$f/status"
      printf 'disk full\n' > "$f/stderr"
    elif [ "$n" -le 150 ]; then
      printf '%s\n' 1 > "$f/status"
      printf '%s' "$HOME_ERR" > "$f/stderr"
    elif [ $((n % 10)) != 0 ]; then
      printf '%s\n' 3 > "$f/status"
      printf '%s' "$DOWN_OUT" > "$f/stdout"
    fi
  done
  for n in $STOPPED; do tc stop-sshd "$n"; done
}
restore() {
  local n
  for n in $STOPPED; do tc start-sshd "$n"; done
}

FAILED=$((150 + 45 + 2))
OUT="Checking status of TUVO servers on coordinator host, standby coordinator host, and $((HOSTS - 2)) segment hosts...
ERROR: TUVO is not running on $FAILED out of $HOSTS hosts
"
# The usual list: one entry per failed host, in the order of the hosts.
PLAIN=""
for ((n = 1; n <= 200; n++)); do
  case " $STOPPED " in
    *" sdw$n "*) PLAIN+="sdw$n ==> ssh: connect to host sdw$n port 22: Connection refused"$'\r\n\n'; continue ;;
  esac
  if [ "$n" = 42 ]; then
    PLAIN+=$'sdw42 ==> disk full\n\n'
  elif [ "$n" -le 150 ]; then
    PLAIN+="sdw$n ==> "$'tuvo: TUVO_HOME /opt/tuvo/home is not an installation\nsee /opt/tuvo/base/logs/tuvo.log...\n'
  elif [ $((n % 10)) != 0 ]; then
    PLAIN+="sdw$n ==> "$'TUVO server is not running\n\n'
  fi
done
for n in 1 2; do PLAIN+="$NAMED$n ==> hostname contains invalid characters"$'\r\n\n'; done
# Grouped: a set where its first host stood, each host named once.
GROUPED="sdw[1-32,34-41,43-76,78-119,121-150] (146 hosts) ==> "$'tuvo: TUVO_HOME /opt/tuvo/home is not an installation\nsee /opt/tuvo/base/logs/tuvo.log...\n'
GROUPED+="sdw33 ==> ssh: connect to host sdw33 port 22: Connection refused"$'\r\n\n'
GROUPED+=$'sdw42 ==> disk full\n\n'
GROUPED+="sdw77 ==> ssh: connect to host sdw77 port 22: Connection refused"$'\r\n\n'
GROUPED+="sdw120 ==> ssh: connect to host sdw120 port 22: Connection refused"$'\r\n\n'
GROUPED+="sdw[151-159,161-169,171-179,181-189,191-199] (45 hosts) ==> "$'TUVO server is not running\n\n'
GROUPED+="${RANGED}[1-2] (2 hosts) ==> hostname contains invalid characters"$'\r\n\n'

# host_records REPORT: each host's record but its duration, one a line.
host_records() {
  python3 -c '
import json, sys
for host in json.load(open(sys.argv[1]))["hosts"]:
    host.pop("duration_seconds")
    print(json.dumps(host, sort_keys=True))' "$1"
}

e2e_case "unset, empty, 0 and off: one entry per failed host, byte for byte"
failures
for value in unset "" 0 off; do
  empty_log
  if [ "$value" = unset ]; then
    tuvo_run "${ENV[@]}" "TUVO_REPORT=$E2E_OUT/plain.json" -- cluster status
  else
    tuvo_run "${ENV[@]}" "TUVO_GROUP_FAILURES=$value" -- cluster status
  fi
  expect_status 1
  expect_stdout "$OUT"
  expect_stderr "$PLAIN"
  expect_text "log file ($value)" "$OUT$PLAIN" "$(logfile)"
done

e2e_case "grouped: hosts that failed alike share an entry, and the report keeps every host"
failures
for value in 1 on; do
  empty_log
  tuvo_run "${ENV[@]}" "TUVO_GROUP_FAILURES=$value" "TUVO_REPORT=$E2E_OUT/grouped.json" -- cluster status
  expect_status 1
  expect_stdout "$OUT"
  expect_stderr "$GROUPED"
  expect_text "log file ($value)" "$OUT$GROUPED" "$(logfile)"
done
expect_valid_report "$E2E_OUT/grouped.json"
expect_eq "host records of the grouped run's report" "$(host_records "$E2E_OUT/plain.json")" \
  "$(host_records "$E2E_OUT/grouped.json")"
expect_eq "records in the report" "$HOSTS" "$(host_records "$E2E_OUT/grouped.json" | wc -l)"

e2e_case "on a terminal the grouped list is the printed one, controls shown, on one screen"
failures
RUN=$E2E_OUT/run.sh
tm() { tmux -L "tuvo-e2e-grouped-$$" -f /dev/null "$@"; }
trap 'tm kill-server 2>/dev/null; rm -f "${TMUX_TMPDIR:-/tmp}/tmux-$(id -u)/tuvo-e2e-grouped-$$"; e2e_cleanup' EXIT
tm new-session -d -x 160 -y 40 -s t env -i PATH="$PATH" HOME="$E2E_DECOY_HOME" TERM=screen PS1='$ ' \
  bash --norc --noprofile -i
tm select-pane -t t -T start
printf 'clear; echo ==start==; bash %q coord %q' "$TC" "$E2E_CLUSTER" > "$RUN"
printf ' %q' "${E2E_CLEAN_ENV[@]}" "${ENV[@]}" TUVO_GROUP_FAILURES=1 "$TUVO_BIN" cluster status >> "$RUN"
printf '; echo "==status $?=="\n' >> "$RUN"
tm send-keys -t t -l "bash $(printf %q "$RUN")"
tm send-keys -t t Enter
for ((i = 0; i < 9000; i++)); do
  tm capture-pane -p -t t | grep -qF "==status " && break
  sleep 0.1
done
screen=$(tm capture-pane -p -t t | awk '$0 == "==start==" { on = 1; next } /^==status / { on = 0 } on')
# As printed, the name's controls shown; tmux drops the carriage returns
# that end ssh's lines and the rows' trailing blanks.
shown=${GROUPED//$'\r'/}
shown=${shown//"$RANGED"/"$SHOWN_RANGED"}
expect_eq "the screen" "$OUT${shown%$'\n'}" "$screen"$'\n'
expect_eq "rows of the run" 15 "$(printf '%s\n' "$screen" | wc -l)"
expect_eq "the window's title" start "$(tm display-message -p -t t '#{pane_title}')"
tm kill-server
restore

e2e_case "a value not understood is refused before the database is asked"
tc pg-stop
for value in yes 2 ON; do
  tuvo_run "${ENV[@]}" "TUVO_GROUP_FAILURES=$value" -- cluster status
  expect_status 1
  expect_stdout ""
  expect_stderr "Error: invalid TUVO_GROUP_FAILURES \"$value\": give 1 (or on) to fold hosts that failed alike into one entry, or 0 (or off) for one entry per host
"
done
tc pg-start
expect_no_calls

e2e_finish
