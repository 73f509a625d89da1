# shellcheck shell=bash
# A small assertion library for the end-to-end tests. Sourced by *_test.sh.
#
# A test script calls e2e_init with its arguments (the tuvo binary, the
# source directory, a work directory), brings up a cluster with e2e_up, and
# runs cases: each case starts with e2e_case NAME, which resets the cluster's
# records and failure controls, and checks with the expect_* functions. A
# failed expectation marks the case failed and the script goes on; e2e_finish
# reports and sets the exit status. Exit status 77 means skipped.

E2E_SKIP=77

e2e_init() {
  if [ $# -lt 3 ]; then
    echo "usage: $0 TUVO_BINARY SOURCE_DIR WORK_DIR [ARGS...]" >&2
    exit 2
  fi
  if [ "$(id -u)" -ne 0 ]; then
    echo "SKIP: the end-to-end tests need root to build their cluster from Linux namespaces"
    exit "$E2E_SKIP"
  fi
  TUVO_BIN=$(readlink -f "$1")
  E2E_SRC=$(readlink -f "$2")
  E2E_WORK=$(readlink -m "$3")
  # shellcheck disable=SC2034  # read by the test scripts that take arguments
  E2E_ARGS=("${@:4}")
  TC="$E2E_SRC/tests/e2e/testcluster.sh"
  if [ ! -x "$TUVO_BIN" ]; then
    echo "FAIL: no tuvo binary at $1" >&2
    exit 1
  fi
  mkdir -p "$E2E_WORK"
  E2E_CLUSTER="$E2E_WORK/cluster"
  E2E_OUT="$E2E_WORK/out"
  E2E_DECOY_HOME="$E2E_WORK/decoy-home"
  mkdir -p "$E2E_OUT" "$E2E_DECOY_HOME"
  # The environment tuvo runs in on the coordinator: nothing of the calling
  # shell's, and a home that is not root's own. Callers add their variables.
  E2E_CLEAN_ENV=(env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8
    HOME="$E2E_DECOY_HOME")
  E2E_FAILED=()
  E2E_CASE=""
  E2E_CASES=0
  trap 'e2e_cleanup' EXIT
  trap 'exit 130' INT TERM
}

e2e_cleanup() {
  bash "$TC" down "$E2E_CLUSTER" >/dev/null 2>&1 || bash "$TC" down "$E2E_CLUSTER" || true
}

# e2e_up LAYOUT NSEG: a fresh cluster for this script.
# shellcheck disable=SC2034  # TUVO_HOME, TUVO_BASE and TLS_ENV are for the test scripts
e2e_up() {
  bash "$TC" up "$E2E_CLUSTER" "$1" "$2" || { echo "FAIL: the cluster did not come up" >&2; exit 1; }
  E2E_HOSTS=$(bash "$TC" hosts "$E2E_CLUSTER")
  e2e_check_private
  E2E_HOME="$E2E_CLUSTER/hosts/cdw/home"
  # The coordinator administrator's environment, as its login shell has it.
  TUVO_HOME=/opt/tuvo/home
  TUVO_BASE=/opt/tuvo/base
  TLS_ENV=(TUVO_SSL_CACERT=/opt/tuvo/tls/ca.crt TUVO_SSL_CERT=/opt/tuvo/tls/client.crt TUVO_SSL_KEY=/opt/tuvo/tls/client.key)
}

tc() { bash "$TC" "$1" "$E2E_CLUSTER" "${@:2}"; }

# e2e_check_private: ends the script unless every host of the cluster is
# still private (root's home there is the cluster's own): on a host that is
# not, the program would write the machine's own files.
e2e_check_private() {
  bash "$TC" check "$E2E_CLUSTER" && return 0
  echo "FAIL${E2E_CASE:+ [$E2E_CASE]}: the cluster is no longer private; stopping before anything runs on it" >&2
  exit 1
}

hostfile() { echo "$E2E_CLUSTER/hosts/$1/$2"; }

# e2e_control_command NAME WRITER [HOST...]: a control command of the test's
# own on each HOST (every host of the cluster when none is named), run by
# tuvo under TUVO_HOME=$TUVO_BASE/NAME: its bin/tuvo is what `WRITER HOST`
# prints.
e2e_control_command() {
  local name=$1 writer=$2 h file
  shift 2
  # shellcheck disable=SC2086  # one word per host
  [ $# -gt 0 ] || set -- $E2E_HOSTS
  for h in "$@"; do
    file=$(hostfile "$h" base)/$name/bin/tuvo
    mkdir -p "${file%/*}"
    if ! "$writer" "$h" >"$file" || ! chmod +x "$file"; then
      echo "FAIL: no control command $file" >&2
      exit 1
    fi
  done
}
calls_of() { cat "$(hostfile "$1" tuvohome/e2e/calls.log)"; }
reloads_of() { cat "$(hostfile "$1" tuvohome/e2e/reload.log)"; }
logfile() { echo "$E2E_HOME/hxAdminLogs/tuvo_cli_$(date +%Y%m%d).log"; }
# Empties the day's log file, when there is one, so a case sees its own lines.
empty_log() { [ ! -f "$(logfile)" ] || : > "$(logfile)"; }

e2e_case() {
  E2E_CASE=$1
  E2E_CASES=$((E2E_CASES + 1))
  echo "--- $E2E_CASE"
  tc reset
  e2e_check_private
}

e2e_fail() {
  echo "FAIL [$E2E_CASE]: $*" >&2
  case " ${E2E_FAILED[*]} " in *" [$E2E_CASE] "*) ;; *) E2E_FAILED+=("[$E2E_CASE]") ;; esac
}

# tuvo_words [VAR=VALUE...] -- ARGS...: the words that run tuvo with
# exactly the given variables (plus the clean environment's) and ARGS,
# bounded to 60 s (E2E_TUVO_BOUND seconds, where a test sets it), in
# TUVO_WORDS; for `testcluster.sh coord`, after whatever wraps them there.
tuvo_words() {
  local -a vars=()
  while [ $# -gt 0 ] && [ "$1" != -- ]; do vars+=("$1"); shift; done
  [ "${1:-}" = -- ] && shift
  TUVO_WORDS=("${E2E_CLEAN_ENV[@]}" "${vars[@]}" timeout "${E2E_TUVO_BOUND:-60}" "$TUVO_BIN" "$@")
}

# tuvo_run [-i INPUT] [VAR=VALUE...] -- ARGS...: runs tuvo as root on the
# coordinator with exactly the given variables (plus PATH and LANG, and a
# decoy HOME the program must not use). Standard input is INPUT when given
# (printf %s, so no newline is added), else the null device. Leaves
# $E2E_OUT/stdout, $E2E_OUT/stderr and $STATUS.
tuvo_run() {
  local input="" have_input=0
  if [ "$1" = -i ]; then input=$2; have_input=1; shift 2; fi
  tuvo_words "$@"
  local -a cmd=(bash "$TC" coord "$E2E_CLUSTER" "${TUVO_WORDS[@]}")
  STATUS=0
  if [ $have_input = 1 ]; then
    printf '%s' "$input" | "${cmd[@]}" >"$E2E_OUT/stdout" 2>"$E2E_OUT/stderr" || STATUS=$?
  else
    "${cmd[@]}" </dev/null >"$E2E_OUT/stdout" 2>"$E2E_OUT/stderr" || STATUS=$?
  fi
}

# expect_text WHAT EXPECTED ACTUAL-FILE: exact, byte for byte.
expect_text() {
  local what=$1 expected=$2 file=$3
  if ! printf '%s' "$expected" | cmp -s - "$file"; then
    e2e_fail "$what differs (--- expected, +++ actual)"
    diff -u <(printf '%s' "$expected") "$file" | sed '1,2d' | cat -A | head -n 40 >&2
  fi
}

expect_status() {
  [ "$STATUS" = "$1" ] || e2e_fail "exit status $STATUS, expected $1"
}
expect_stdout() { expect_text "standard output" "$1" "$E2E_OUT/stdout"; }
expect_stderr() { expect_text "standard error" "$1" "$E2E_OUT/stderr"; }

# expect_valid_report FILE: the run report FILE is there, and
# doc/run-report.schema.json and the counts' check take it.
expect_valid_report() {
  local faults
  if [ ! -f "$1" ]; then e2e_fail "no report at $1"; return; fi
  faults=$(python3 "$E2E_SRC/tests/support/validate_run_report.py" "$E2E_SRC/doc/run-report.schema.json" "$1" 2>&1) ||
    e2e_fail "the report is not valid: $faults"
}

# expect_eq WHAT EXPECTED ACTUAL
expect_eq() {
  [ "$2" = "$3" ] || { e2e_fail "$1: expected [$2], got [$3]"; }
}

# expect_line WHAT FILE TEXT: FILE holds TEXT as a whole line.
expect_line() {
  grep -qxF -- "$3" "$2" 2>/dev/null || e2e_fail "$1: no line [$3] in $2"
}
# expect_no_line WHAT FILE TEXT: FILE exists and no line of it holds TEXT.
expect_no_line() {
  if [ ! -f "$2" ]; then
    e2e_fail "$1: no file $2 to look in"
  elif grep -qF -- "$3" "$2"; then
    e2e_fail "$1: unexpected [$3] in $2"
  fi
}

# expect_no_cluster_key_in_machine_known_hosts: none of this cluster's host
# keys reached the known hosts files in the home the machine's own user
# database gives root (here, outside the cluster), whatever else on the
# machine has written there.
# e2e_wait_end SIGNAL RUNNER PIDFILE: waits (bounded, far above what a busy
# machine takes) for the background job RUNNER, which SIGNAL was sent to, to
# end; kills the process whose pid PIDFILE holds if it does not; STATUS is
# the job's.
e2e_wait_end() {
  local i
  for ((i = 0; i < 600; i++)); do
    kill -0 "$2" 2>/dev/null || break
    sleep 0.1
  done
  if kill -0 "$2" 2>/dev/null; then
    e2e_fail "tuvo did not end after SIG$1"
    tc signal KILL "$(cat "$3")" 2>/dev/null
  fi
  STATUS=0
  wait "$2" || STATUS=$?
}

# beside NAME: the names in $E2E_OUT that hold NAME, one a line: NAME
# alone when nothing was left beside it (such as a temporary .NAME.XXXXXX).
beside() {
  local f
  for f in "$E2E_OUT"/* "$E2E_OUT"/.*; do
    case ${f##*/} in *"$1"*) echo "${f##*/}" ;; esac
  done
}

expect_no_cluster_key_in_machine_known_hosts() {
  local home key f h
  IFS=: read -r _ _ _ _ _ home _ < <(getent passwd 0)
  for h in $E2E_HOSTS; do
    read -r _ key _ < "$(hostfile "$h" ssh/ssh_host_ed25519_key.pub)" || { e2e_fail "no host key of $h"; continue; }
    for f in "$home"/.ssh/known_hosts*; do
      [ -f "$f" ] || continue
      ! grep -qF -- "$key" "$f" || e2e_fail "the key of $h reached the machine's own $f"
    done
  done
}

# expect_calls EXPECTED HOST...: each host's control command was called
# exactly once, as EXPECTED (the record without its host= field).
expect_calls() {
  local expected=$1 h
  shift
  for h in "$@"; do
    expect_eq "control command calls on $h" "host=$h $expected" "$(calls_of "$h")"
  done
}

expect_no_calls() {
  local h
  for h in $E2E_HOSTS; do
    expect_eq "control command calls on $h" "" "$(calls_of "$h")"
  done
}

e2e_finish() {
  if [ ${#E2E_FAILED[@]} -gt 0 ]; then
    echo "FAILED: ${#E2E_FAILED[@]} of $E2E_CASES cases: ${E2E_FAILED[*]}" >&2
    exit 1
  fi
  echo "PASSED: $E2E_CASES cases"
  exit 0
}
