#!/usr/bin/env bash
# A key that wants a passphrase, in a login that offers a passphrase
# program (SSH_ASKPASS and DISPLAY, as after a login with X forwarding):
# no ssh of a run, nor rsync's, ever runs the program; each host fails at
# once in ssh's own words, and the run ends with its summary.
set -uo pipefail
source "$(dirname "$0")/lib.sh"
e2e_init "$@"
e2e_up standby-alone 2

KEY=$E2E_HOME/.ssh/id_ed25519
ASKPASS=$E2E_WORK/askpass
ASKED=$E2E_WORK/askpass.log
# The passphrase program records that it ran and then holds on, as a
# dialog that nobody answers would.
printf '#!/bin/sh\necho "asked: $*" >> %q\nexec sleep 60\n' "$ASKED" > "$ASKPASS"
chmod 755 "$ASKPASS"
DESKTOP_ENV=("DISPLAY=:0" "SSH_ASKPASS=$ASKPASS")
: > "$ASKED"

ssh-keygen -q -p -P "" -N "not typed by anyone" -f "$KEY" >/dev/null || e2e_fail "could not encrypt the key"
# The administrator's ssh is not in batch mode (the cluster's is, for the
# other tests): it would ask for the passphrase however it can.
grep -v BatchMode "$(hostfile cdw etc/ssh/ssh_config)" > "$E2E_WORK/ssh_config.interactive"
tc coord mount --bind "$E2E_WORK/ssh_config.interactive" /etc/ssh/ssh_config
# refused HOST: ssh's words when HOST takes no key that it could use.
refused() { printf 'root@%s: Permission denied (publickey).\r' "$1"; }

# expect_quick_refusals SECONDS: the run took less than SECONDS, and no
# passphrase program ran.
expect_quick_refusals() {
  [ "$1" -lt 20 ] || e2e_fail "the run took $1 s"
  [ ! -s "$ASKED" ] || e2e_fail "the passphrase program ran: $(head -3 "$ASKED")"
  : > "$ASKED"
}

for require in "" "SSH_ASKPASS_REQUIRE=force"; do
  e2e_case "an encrypted key, a passphrase program offered${require:+, $require}: every ssh host fails at once"
  start=$SECONDS
  tuvo_run "TUVO_HOME=$TUVO_HOME" "TUVO_BASE=$TUVO_BASE" "${DESKTOP_ENV[@]}" $require -- cluster status
  expect_quick_refusals $((SECONDS - start))
  expect_status 1
  expect_stdout "Checking status of TUVO servers on coordinator host, standby coordinator host, and 2 segment hosts...
ERROR: TUVO is not running on 3 out of 4 hosts
"
  expect_stderr "scdw ==> $(refused scdw)

sdw1 ==> $(refused sdw1)

sdw2 ==> $(refused sdw2)

"
  # The coordinator's own command ran, as ever; no other host's did.
  expect_calls "args=status HXHOME=<unset> TUVO_BASE=$TUVO_BASE TUVO_CONF=<unset> JAVA_HOME=<unset>" cdw
  for h in scdw sdw1 sdw2; do expect_eq "control command calls on $h" "" "$(calls_of "$h")"; done
done

e2e_case "an encrypted key, a passphrase program offered: rsync's ssh fails at once too"
mkdir -p "$(hostfile cdw base)"/{conf,lib,servers}
start=$SECONDS
tuvo_run "TUVO_BASE=$TUVO_BASE" "${DESKTOP_ENV[@]}" -- cluster sync
expect_quick_refusals $((SECONDS - start))
expect_status 1
expect_stdout "Syncing TUVO configuration files from coordinator host to standby coordinator host and 2 segment hosts...
ERROR: TUVO configs failed to sync on 3 out of 3 hosts
"
for h in scdw sdw1 sdw2; do expect_line "standard error of sync" "$E2E_OUT/stderr" "$h ==> $(refused "$h")"; done

e2e_finish
