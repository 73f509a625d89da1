#!/usr/bin/env bash
# OpenSSH's own connection sharing (ControlMaster, ControlPersist), set up
# in the coordinator's private root home as an administrator would: tuvo
# runs plain ssh, so a run starts the shared connections without waiting
# for them, the next run goes through them, and a host that times out loses
# its command's ssh while its shared connection, and every other session
# over it, lives on, and so do the other hosts' shared connections.
set -uo pipefail
source "$(dirname "$0")/lib.sh"
e2e_init "$@"

e2e_up no-standby 3
SEGS="sdw1 sdw2 sdw3"
ENV=(TUVO_HOME="$TUVO_HOME" TUVO_BASE="$TUVO_BASE")
on_coord() { bash "$TC" coord "$E2E_CLUSTER" "$@"; }

# The sockets go to the coordinator's private /run: a socket path has room
# for about 100 bytes, less than this work directory may take.
on_coord mkdir -p /run/tuvo-ssh
mkdir -p "$E2E_HOME/.ssh"
cat > "$E2E_HOME/.ssh/config" <<'EOF'
Host *
    ControlMaster auto
    ControlPath /run/tuvo-ssh/%C
    ControlPersist 600
EOF

# master_of HOST: the pid of HOST's shared connection, if one answers.
master_of() {
  on_coord ssh -O check "root@$1" 2>&1 </dev/null | sed -n 's/^Master running (pid=\([0-9]*\)).*/\1/p'
}
# logins_on HOST: how many ssh logins HOST's sshd has accepted so far.
logins_on() { grep -c "Accepted publickey for root" "$(hostfile "$1" ssh/sshd.log)"; }
# coord_clients HOST: pids of the coordinator's ssh clients for HOST (the
# shared connection itself is named after its socket, not the host).
coord_clients() {
  local net p argv
  net=$(on_coord readlink /proc/self/ns/net)
  for p in /proc/[0-9]*; do
    [ "$(readlink "$p/ns/net" 2>/dev/null)" = "$net" ] || continue
    mapfile -d '' -t argv 2>/dev/null < "$p/cmdline" || continue
    [ "${argv[0]:-}" = ssh ] || continue
    case " ${argv[*]} " in *" root@$1 "*) echo "${p#/proc/}" ;; esac
  done
}

e2e_case "the first run starts the shared connections and ends without waiting for them"
# The masters outlast the run's 60 s bound: a run that waited for them
# would be cut off there.
for h in $SEGS; do expect_eq "shared connection to $h before any run" "" "$(master_of "$h")"; done
tuvo_run "${ENV[@]}" -- cluster status
expect_status 0
expect_stdout $'Checking status of TUVO servers on coordinator host and 3 segment hosts...\nTUVO is running on 4 out of 4 hosts\n'
expect_stderr ""
declare -A first
for h in $SEGS; do
  first[$h]=$(master_of "$h")
  [ -n "${first[$h]}" ] || e2e_fail "no shared connection to $h after the run"
  expect_eq "logins on $h" 1 "$(logins_on "$h")"
done

e2e_case "the next run goes through the shared connections"
tuvo_run "${ENV[@]}" -- cluster status
expect_status 0
expect_stdout $'Checking status of TUVO servers on coordinator host and 3 segment hosts...\nTUVO is running on 4 out of 4 hosts\n'
for h in $SEGS; do
  expect_eq "shared connection to $h" "${first[$h]}" "$(master_of "$h")"
  expect_eq "logins on $h" 1 "$(logins_on "$h")"
done
expect_calls "args=status HXHOME=<unset> TUVO_BASE=/opt/tuvo/base TUVO_CONF=<unset> JAVA_HOME=<unset>" sdw1 sdw2 sdw3

e2e_case "a host that times out loses its command's ssh, its shared connection and the sessions over it live on"
# The operator's own session to sdw2, over the shared connection.
on_coord ssh root@sdw2 'exec sleep 600' </dev/null >/dev/null 2>&1 &
operator=$!
for _ in $(seq 100); do [ -n "$(coord_clients sdw2)" ] && break; sleep 0.1; done
operator_client=$(coord_clients sdw2)
[ -n "$operator_client" ] || e2e_fail "the operator's session to sdw2 did not start"
tc hang sdw2
# The shared connection holds the command's output streams on its own,
# whoever ends the ssh client: a run that waited for them to close would
# end only when killed, so this run gets a kill after a shorter bound.
tuvo_words "${ENV[@]}" TUVO_HOST_TIMEOUT=2 -- cluster status
for ((i = 0; i < ${#TUVO_WORDS[@]}; i++)); do [ "${TUVO_WORDS[i]}" != timeout ] || break; done
words=("${TUVO_WORDS[@]:0:i}" timeout -k 5 30 "${TUVO_WORDS[@]:i+2}")
STATUS=0
bash "$TC" coord "$E2E_CLUSTER" "${words[@]}" </dev/null >"$E2E_OUT/stdout" 2>"$E2E_OUT/stderr" || STATUS=$?
expect_status 1
expect_line "sdw2's entry" "$E2E_OUT/stderr" "sdw2 ==> timed out after 2 s; its command may still be running there"
expect_line "summary" "$E2E_OUT/stdout" "ERROR: TUVO is not running on 1 out of 4 hosts"
expect_eq "ssh clients for sdw2 left on the coordinator" "$operator_client" "$(coord_clients sdw2)"
kill -0 "$operator" 2>/dev/null || e2e_fail "the operator's session to sdw2 ended with the run's"
kill "$operator" 2>/dev/null
wait "$operator" 2>/dev/null
for h in $SEGS; do
  expect_eq "shared connection to $h" "${first[$h]}" "$(master_of "$h")"
  expect_eq "logins on $h" 1 "$(logins_on "$h")"
done
tc reset
tuvo_run "${ENV[@]}" -- cluster status
expect_status 0
expect_line "a run after the time-out" "$E2E_OUT/stdout" "TUVO is running on 4 out of 4 hosts"

e2e_finish
