# shellcheck shell=bash
# What the hostile-input tests share (hostile_*_test.sh, one group of cases
# each): a cluster of the coordinator, the standby and two segment hosts, the
# check that no injected command ran, and how a failure entry is printed.
#
# Each would-be injected command is "cd; touch HOSTILE-MARK-..." (no '/'),
# so whatever shell might run it, the marker lands in that shell's home,
# which on every host, and on the coordinator for tuvo's own children, is
# inside the work directory.
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

# hostile_up: the cluster, and the settings every group runs with.
# shellcheck disable=SC2034  # REAL, BASE_ENV and CALL_REST are for the test scripts
hostile_up() {
  e2e_up standby-alone 2
  REAL=(cdw scdw sdw1 sdw2)
  BASE_ENV=("TUVO_HOME=$TUVO_HOME" "TUVO_BASE=$TUVO_BASE")
  CALL_REST="HXHOME=<unset> TUVO_BASE=$TUVO_BASE TUVO_CONF=<unset> JAVA_HOME=<unset>"
}

# hostile_known_hosts: one run first, so that ssh knows every host's key and
# the runs after it are ordinary ones rather than first contacts.
hostile_known_hosts() {
  tuvo_run "${BASE_ENV[@]}" -- cluster status
  [ "$STATUS" = 0 ] || { echo "FAIL: the first run failed: $(cat "$E2E_OUT/stderr")" >&2; exit 1; }
}

# expect_no_markers: no injected command ran anywhere.
expect_no_markers() {
  local found
  found=$(find "$E2E_WORK" / /tmp /root -maxdepth 1 -name 'HOSTILE-MARK*' 2>/dev/null
          find "$E2E_WORK" -name 'HOSTILE-MARK*' 2>/dev/null)
  [ -z "$found" ] || {
    e2e_fail "injected commands ran: $(echo "$found" | sort -u | tr '\n' ' ')"
    # The next case must see its own markers only.
    echo "$found" | while IFS= read -r f; do rm -f -- "$f"; done
  }
}

# entry HOST MESSAGE: one failure entry as the program prints it.
entry() { printf '%s ==> %s\n' "$1" "$2"; }

# deny_key HOST: HOST's sshd sees an empty authorized keys file, in HOST's
# own mount namespace only.
deny_key() { tc host "$1" mount --bind /dev/null "$E2E_CLUSTER/authorized_keys"; }
allow_key() { tc host "$1" umount "$E2E_CLUSTER/authorized_keys"; }

