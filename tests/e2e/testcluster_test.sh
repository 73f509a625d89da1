#!/usr/bin/env bash
# The test cluster itself, driven with ssh, rsync, curl and psql directly:
# what the end-to-end tests rely on, and that down leaves nothing behind.
set -uo pipefail
source "$(dirname "$0")/lib.sh"
e2e_init "$@"

on_coord() { bash "$TC" coord "$E2E_CLUSTER" "$@"; }
SSH=(ssh -o StrictHostKeyChecking=accept-new)

for shape in "standby-alone 2" "coord-shared 2"; do
  read -r layout nseg <<< "$shape"
  e2e_up "$layout" "$nseg"

  e2e_case "$layout: every host answers ssh as root under its own name"
  for h in $E2E_HOSTS; do
    # shellcheck disable=SC2016  # expanded by the host's shell
    expect_eq "hostname of $h" "$h root" "$(on_coord "${SSH[@]}" "root@$h" 'echo $(hostname) $(id -un)' 2>/dev/null)"
  done
  expect_eq "coordinator's name" cdw "$(on_coord hostname)"
  expect_eq "known hosts" "$(tr ' ' '\n' <<< "$E2E_HOSTS" | sort)" "$(cut -d' ' -f1 "$E2E_HOME/.ssh/known_hosts" | sort)"
  expect_eq "the account's home on the coordinator" "$E2E_HOME" "$(on_coord getent passwd root | cut -d: -f6)"

  e2e_case "$layout: the database lists every instance"
  rows=$(on_coord env -i PATH=/usr/bin:/bin psql -X -At -h cdw -U root -d postgres \
    -c "select content, role, hostname from hx_segment_configuration order by content, role desc")
  case $layout in
    standby-alone) want=$'-1|p|cdw\n-1|m|scdw\n0|p|sdw1\n0|m|sdw2\n1|p|sdw2\n1|m|sdw1' ;;
    coord-shared)  want=$'-1|p|cdw\n0|p|cdw\n0|m|sdw1\n1|p|sdw1\n1|m|sdw2\n2|p|sdw2\n2|m|cdw' ;;
  esac
  expect_eq "segment configuration" "$want" "$rows"
  expect_eq "server version" "PostgreSQL 12.12 (Halix Database 7.1.0 build commit:abc)" \
    "$(on_coord psql -X -At -h cdw -U root -d postgres -c "select setting as versionstring from pg_settings where name = 'hx_server_version';")"

  e2e_case "$layout: the stand-in control command records its calls and fails on request"
  on_coord "${SSH[@]}" root@sdw2 'HXHOME=/opt/hx /opt/tuvo/home/bin/tuvo register' || e2e_fail "register failed"
  expect_eq "call on sdw2" "host=sdw2 args=register HXHOME=/opt/hx TUVO_BASE=<unset> TUVO_CONF=<unset> JAVA_HOME=<unset>" "$(calls_of sdw2)"
  tc fail sdw1 4 "out" $'err1\nerr2\n'
  out=$(on_coord "${SSH[@]}" root@sdw1 '/opt/tuvo/home/bin/tuvo status' 2>"$E2E_OUT/stderr")
  expect_eq "status of the failing call" 4 "$?"
  expect_eq "its output" out "$out"
  expect_text "its error output" $'err1\nerr2\n' "$E2E_OUT/stderr"

  e2e_case "$layout: rsync pushes into the same path on another host"
  mkdir -p "$(hostfile cdw base)/conf"
  echo "pushed" > "$(hostfile cdw base)/conf/a.xml"
  on_coord rsync -az -e "ssh -o StrictHostKeyChecking=accept-new" /opt/tuvo/base/conf sdw2:/opt/tuvo/base ||
    e2e_fail "rsync failed"
  expect_eq "pushed file" pushed "$(cat "$(hostfile sdw2 base)/conf/a.xml" 2>/dev/null)"

  e2e_case "$layout: each host's own reload endpoint, over http and https"
  curl_http="curl --silent --fail --show-error --request POST http://localhost:5888/tuvo/reload --header \"Content-Type: application/json\" --data '{\"profile\":\"p\",\"server\":\"s\"}'"
  on_coord "${SSH[@]}" root@sdw1 "$curl_http" >/dev/null || e2e_fail "http reload on sdw1 failed"
  expect_eq "request on sdw1" '{"body": "{\"profile\":\"p\",\"server\":\"s\"}", "content_type": "application/json", "method": "POST", "path": "/tuvo/reload"}' "$(reloads_of sdw1)"
  expect_eq "requests on sdw2" "" "$(reloads_of sdw2)"
  tc reload-mode https
  on_coord "${SSH[@]}" root@sdw2 "curl --cacert \${TUVO_SSL_CACERT} --cert \${TUVO_SSL_CERT} --key \${TUVO_SSL_KEY} --silent --fail --show-error --request POST https://localhost:5888/tuvo/reload --data x" >/dev/null ||
    e2e_fail "https reload with a client certificate failed"
  expect_line "client certificate seen" <(reloads_of sdw2) '{"body": "x", "client_cn": "tuvo-e2e-client", "content_type": "application/x-www-form-urlencoded", "method": "POST", "path": "/tuvo/reload"}'
  # shellcheck disable=SC2016  # expanded by the host's shell
  on_coord "${SSH[@]}" root@sdw2 'curl --cacert ${TUVO_SSL_CACERT} --silent --fail -X POST https://localhost:5888/tuvo/reload' &&
    e2e_fail "https without a client certificate succeeded"
  on_coord "${SSH[@]}" root@sdw2 'curl --silent --fail -X POST https://localhost:5888/tuvo/reload' &&
    e2e_fail "https without the CA succeeded"
  tc reload-status sdw2 503
  # shellcheck disable=SC2016  # expanded by the host's shell
  on_coord "${SSH[@]}" root@sdw2 'curl --cacert ${TUVO_SSL_CACERT} --cert ${TUVO_SSL_CERT} --key ${TUVO_SSL_KEY} --silent --fail -X POST https://localhost:5888/tuvo/reload' &&
    e2e_fail "an endpoint answering 503 counted as success"
  tc reload-mode http

  e2e_case "$layout: a stopped sshd refuses, a restarted one answers"
  tc stop-sshd sdw2
  on_coord "${SSH[@]}" root@sdw2 true 2>"$E2E_OUT/stderr" && e2e_fail "ssh to a stopped sshd succeeded"
  expect_text "refusal" $'ssh: connect to host sdw2 port 22: Connection refused\r\n' "$E2E_OUT/stderr"
  tc start-sshd sdw2
  expect_eq "ssh after restart" sdw2 "$(on_coord "${SSH[@]}" root@sdw2 hostname 2>/dev/null)"

  e2e_case "$layout: down leaves no process, namespace or mount behind"
  holders=$(for p in /proc/[0-9]*; do IFS= read -r -d '' a 2>/dev/null < "$p/cmdline" && [[ $a == "tuvo-e2e-holder $E2E_CLUSTER "* ]] && echo "${p#/proc/}"; done)
  # Held open, the namespaces keep their numbers: a cluster coming up
  # meanwhile cannot get one of them and pass for a leftover.
  held=()
  for p in $holders; do exec {fd}<"/proc/$p/ns/net" && held+=("$fd"); done
  nets=$(for p in $holders; do readlink "/proc/$p/ns/net"; done | sort -u)
  [ -n "$nets" ] || e2e_fail "no namespaces of the cluster found"
  # PostgreSQL's folder lies where its account can reach it whatever the
  # checkout's folder (root's home is 0700), and goes with the cluster.
  pg=$(readlink "$E2E_CLUSTER/pg")
  [[ $pg == /tmp/tuvo-e2e-pg.* ]] || e2e_fail "PostgreSQL's folder is $pg, not one under /tmp"
  bash "$TC" down "$E2E_CLUSTER" || e2e_fail "down failed"
  if [ -e "$pg" ] || [ -L "$E2E_CLUSTER/pg" ]; then e2e_fail "PostgreSQL's folder $pg or its link is left after down"; fi
  for p in $holders; do [ ! -e "/proc/$p" ] || e2e_fail "holder $p still runs"; done
  left=$(find /proc/[0-9]*/ns/net -maxdepth 0 -printf '%l %h\n' 2>/dev/null | grep -F "$nets" | sed 's|^.* /proc/||; s|/ns$||')
  expect_eq "processes left in the cluster's namespaces" 0 "$(echo -n "$left" | grep -c .)"
  [ -z "$left" ] || ps -o pid,ppid,stat,etime,cmd -p "$(paste -sd, <<< "$left")" >&2
  for fd in "${held[@]}"; do exec {fd}<&-; done
  ! grep -q "$E2E_CLUSTER" /proc/self/mounts || e2e_fail "a mount of the cluster is visible here"
done

e2e_up no-standby 2
e2e_case "addresses: one /22, passing over .0 and .255, and the bounds of the cluster's size"
# shellcheck disable=SC2016  # expanded by the inner shell
address() { bash -c 'source "$1"; tc_address "$2"' address "$E2E_SRC/tests/e2e/tc_hosts.sh" "$1"; }
for pair in "0 10.231.0.10" "244 10.231.0.254" "245 10.231.1.1" "498 10.231.1.254" "499 10.231.2.1" "1001 10.231.3.249"; do
  read -r n want <<< "$pair"
  expect_eq "address number $n" "$want" "$(address "$n")"
done
for nseg in 0 1001 12x; do
  out=$(bash "$TC" up "$E2E_WORK/refused" no-standby "$nseg" 2>&1) && e2e_fail "$nseg segment hosts came up"
  expect_eq "refusal of $nseg" "testcluster: NSEG must be a number from 1 to 1000" "$out"
done

e2e_case "delay: a delayed host answers through its slow link, and down ends the wire"
tc delay 40 sdw1
# shellcheck disable=SC2016  # expanded by python on the coordinator
rtt() {
  on_coord python3 -c '
import socket, sys, time
best = None
for _ in range(3):
    t = time.monotonic()
    socket.create_connection((sys.argv[1], 22), timeout=10).close()
    ms = (time.monotonic() - t) * 1000
    best = ms if best is None else min(best, ms)
print(int(best))' "$1"
}
ms=$(rtt sdw1)
# A connection takes one round trip, twice the delay; the delay's clock
# and the truncation to whole milliseconds may each take a little off.
[ "${ms:-0}" -ge 70 ] || e2e_fail "round trip to sdw1 is ${ms:-unknown} ms, well below twice the 40 ms delay"
expect_eq "ssh through the delayed link" sdw1 "$(on_coord "${SSH[@]}" root@sdw1 hostname 2>/dev/null)"
expect_eq "ssh beside it" sdw2 "$(on_coord "${SSH[@]}" root@sdw2 hostname 2>/dev/null)"
out=$(tc delay 40 sdw1 2>&1) && e2e_fail "sdw1's link was delayed twice"
wires=$(pgrep -f "wirefilter -v $E2E_CLUSTER/vde/" || true)
[ -n "$wires" ] || e2e_fail "no wirefilter found for the cluster"
bash "$TC" down "$E2E_CLUSTER" || e2e_fail "down failed"
for p in $wires; do [ ! -e "/proc/$p" ] || e2e_fail "wirefilter $p still runs after down"; done

e2e_finish
