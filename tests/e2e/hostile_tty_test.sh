#!/usr/bin/env bash
# A host that would ask for a password on the private cluster: nothing ever
# asks, with or without a terminal; the host fails at once.
set -uo pipefail
source "$(dirname "$0")/hostile_lib.sh"
e2e_init "$@"
hostile_up

# A host whose sshd offers passwords, and a coordinator whose ssh client is
# not in batch mode: an ssh that could reach a terminal would ask for the
# password there.
password_host_up() {
  local cfg
  cfg=$(hostfile sdw2 ssh/sshd_config)
  sed -i 's/^PasswordAuthentication no$/PasswordAuthentication yes/' "$cfg"
  tc stop-sshd sdw2
  tc start-sshd sdw2
  deny_key sdw2
  grep -v BatchMode "$(hostfile cdw etc/ssh/ssh_config)" > "$E2E_WORK/ssh_config.interactive"
  tc coord mount --bind "$E2E_WORK/ssh_config.interactive" /etc/ssh/ssh_config
}

# tuvo_argv ARGS...: the command line of tuvo_run, in TUVO_ARGV, without
# its redirections; here with a tuvo bounded by timeout in the foreground,
# as an operator at a terminal would run it.
tuvo_argv() {
  TUVO_ARGV=(bash "$TC" coord "$E2E_CLUSTER" env -i SHELL=/bin/bash
    PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8
    HOME="$E2E_DECOY_HOME" "${BASE_ENV[@]}" timeout --foreground -k 5 30 "$TUVO_BIN" "$@")
}

# expect_denied_entry: the one failure entry is sdw2's, with ssh's refusal.
expect_denied_entry() {
  expect_line "summary" "$E2E_OUT/stdout" "ERROR: TUVO is not running on 1 out of 4 hosts"
  [[ $(head -n 1 "$E2E_OUT/stderr") == "sdw2 ==> "*"Permission denied"* ]] ||
    e2e_fail "unexpected failure entry: $(cat -A "$E2E_OUT/stderr")"
  expect_calls "args=status $CALL_REST" cdw scdw sdw1
}

tty_cases() {
  password_host_up
  e2e_case "no batch mode, no terminal: a refused key fails its host at once"
  tuvo_argv cluster status
  STATUS=0
  setsid -w "${TUVO_ARGV[@]}" </dev/null >"$E2E_OUT/stdout" 2>"$E2E_OUT/stderr" || STATUS=$?
  expect_status 1
  expect_denied_entry

  e2e_case "no batch mode, run from a terminal: nothing asks on the terminal"
  tuvo_argv cluster status
  local cmd
  printf -v cmd '%q ' "${TUVO_ARGV[@]:4}"
  cmd+="</dev/null >$(printf %q "$E2E_OUT/stdout") 2>$(printf %q "$E2E_OUT/stderr"); echo \"status \$?\""
  # script runs the shell with a terminal of its own as controlling terminal.
  STATUS=0
  timeout -k 5 60 "${TUVO_ARGV[@]:0:4}" env SHELL=/bin/bash script -qec "$cmd" /dev/null \
    </dev/null >"$E2E_OUT/terminal" 2>&1 || STATUS=$?
  expect_eq "exit status of script" 0 "$STATUS"
  expect_eq "what appeared on the terminal" "status 1" "$(tr -d '\r' < "$E2E_OUT/terminal")"
  expect_denied_entry
}

hostile_known_hosts
tty_cases
e2e_finish
