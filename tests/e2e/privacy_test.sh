#!/usr/bin/env bash
# The cluster stays private while a program outside it replaces the user
# database by rename, as useradd, usermod, userdel and passwd do; and the
# entry points refuse a host that is not private. Every rename here happens
# on a private copy of the machine's /etc, mounted over /etc in a mount
# namespace of this script's own, whose user database gives root an empty
# home of the test's own, so neither the renames nor a cluster that lost
# its privacy could touch the machine's own files. Nothing is mounted over
# the machine's /root: the checkout may be in it.
set -uo pipefail
source "$(dirname "$0")/lib.sh"
e2e_init "$@"

MACHINE=$E2E_WORK/machine
if [ -z "${E2E_IN_PRIVATE_MACHINE:-}" ]; then
  rm -rf "$MACHINE"
  mkdir -p "$MACHINE/root"
  cp -a /etc "$MACHINE/etc" || { echo "FAIL: could not copy /etc" >&2; exit 1; }
  awk -F: -v OFS=: -v home="$MACHINE/root" '$3 == 0 { $6 = home } 1' /etc/passwd >"$MACHINE/etc/passwd" ||
    { echo "FAIL: could not give root a home in the copy" >&2; exit 1; }
  trap 'e2e_cleanup; rm -rf "$MACHINE"' EXIT
  status=0
  unshare --mount --propagation private -- env E2E_IN_PRIVATE_MACHINE=1 bash "$0" "$@" || status=$?
  exit $status
fi

# From here on, in the private mount namespace. Nothing runs unless /etc
# here is the copy, root's home here the empty one, and the machine's own
# /etc (its view from the parent process, outside) is not the copy.
same_file() { [ "$(stat -L -c %d:%i "$1")" = "$(stat -L -c %d:%i "$2")" ]; }
if ! mount --bind "$MACHINE/etc" /etc; then
  echo "FAIL: could not mount the copy over /etc" >&2
  exit 1
fi
HOME_HERE=$(getent passwd 0 | cut -d: -f6)
if ! same_file /etc "$MACHINE/etc" || [ "$HOME_HERE" != "$MACHINE/root" ] || same_file /etc "/proc/$PPID/root/etc"; then
  echo "FAIL: /etc here is not the private copy, or root's home here not $MACHINE/root; not going on" >&2
  exit 1
fi
MACHINE_ETC=/proc/$PPID/root/etc

e2e_up standby-alone 2
ALL="cdw scdw sdw1 sdw2"
BASE_ENV=("TUVO_HOME=$TUVO_HOME" "TUVO_BASE=$TUVO_BASE")
THROWAWAY=tuvo-e2e-throwaway

# on_host NAME CMD...: CMD in host NAME's namespaces, without the entry
# points' own check, to look at the host as it is.
on_host() {
  local v="TC_PID_$1"
  # shellcheck source=/dev/null
  (source "$E2E_CLUSTER/cluster.env" && nsenter -t "${!v}" -n -u -m -- "${@:2}")
}

# replace_by_rename FILE LINE: a new FILE with LINE added, renamed over the
# old one, as the tools that edit the user database write it.
replace_by_rename() {
  cp -p "$1" "$1+" && printf '%s\n' "$2" >> "$1+" && mv -f "$1+" "$1"
}

e2e_case "the user database replaced by rename outside the cluster: every host stays private"
inode=$(stat -c %i /etc/passwd)
replace_by_rename /etc/passwd "$THROWAWAY:x:4242:4242::/nonexistent:/usr/sbin/nologin" || e2e_fail "passwd not replaced"
replace_by_rename /etc/shadow "$THROWAWAY:!:19000::::::" || e2e_fail "shadow not replaced"
replace_by_rename /etc/group "$THROWAWAY:x:4242:" || e2e_fail "group not replaced"
replace_by_rename /etc/hosts "10.231.0.250 $THROWAWAY" || e2e_fail "hosts not replaced"
[ "$(stat -c %i /etc/passwd)" != "$inode" ] || e2e_fail "/etc/passwd here is still the same file"
expect_eq "the throwaway user here" 4242 "$(getent passwd "$THROWAWAY" | cut -d: -f3)"
! grep -q "^$THROWAWAY:" "$MACHINE_ETC/passwd" || e2e_fail "the machine's own /etc/passwd has the throwaway user"
for h in $ALL; do
  expect_eq "root's home on $h" "$E2E_CLUSTER/hosts/$h/home" "$(on_host "$h" getent passwd 0 | cut -d: -f6)"
  expect_eq "the throwaway user on $h" "" "$(on_host "$h" getent passwd "$THROWAWAY")"
  expect_eq "the throwaway host on $h" "" "$(on_host "$h" getent hosts "$THROWAWAY")"
done
tc check >/dev/null 2>&1 || e2e_fail "check finds a host that is not private"

e2e_case "after the rename, tuvo reaches every host through ssh and writes only the cluster's files"
empty_log
tuvo_run "${BASE_ENV[@]}" -- cluster status
expect_status 0
expect_stdout "Checking status of TUVO servers on coordinator host, standby coordinator host, and 2 segment hosts...
TUVO is running on 4 out of 4 hosts
"
expect_stderr ""
expect_line "log file" "$(logfile)" "TUVO is running on 4 out of 4 hosts"
for h in scdw sdw1 sdw2; do
  grep -q "^$h " "$E2E_HOME/.ssh/known_hosts" || e2e_fail "no key of $h in the cluster's known_hosts"
done
expect_eq "files in root's home here" "" "$(ls -A "$HOME_HERE")"
expect_no_cluster_key_in_machine_known_hosts

# lose_privacy NAME: the host's root gets the home the machine gives it,
# as a host that fell back to the machine's user database would have.
lose_privacy() { on_host "$1" mount --bind /run/tuvo-e2e/machine-etc/passwd /etc/passwd; }
regain_privacy() { on_host "$1" umount /etc/passwd; }
not_private() { # NAME [COMMAND]: the refusal's text
  printf "testcluster: %s is not private: root's home there is %s, not the cluster's own %s%s\n" \
    "$1" "$HOME_HERE" "$E2E_CLUSTER/hosts/$1/home" "${2:+; refusing to run $2}"
}

e2e_case "a host that is not private: host, coord, check and the library refuse it"
lose_privacy sdw1 || e2e_fail "could not take sdw1's privacy"
STATUS=0
tc host sdw1 touch "$TUVO_BASE/ran" >"$E2E_OUT/stdout" 2>"$E2E_OUT/stderr" || STATUS=$?
expect_status 125
expect_stderr "$(not_private sdw1 touch)
"
[ ! -e "$(hostfile sdw1 base)/ran" ] || e2e_fail "the command ran on sdw1"
STATUS=0
tc check >"$E2E_OUT/stdout" 2>"$E2E_OUT/stderr" || STATUS=$?
expect_status 1
expect_stderr "$(not_private sdw1)
"
STATUS=0
tc check cdw sdw2 >"$E2E_OUT/stdout" 2>"$E2E_OUT/stderr" || STATUS=$?
expect_status 0
STATUS=0
(e2e_check_private) >"$E2E_OUT/stdout" 2>"$E2E_OUT/stderr" || STATUS=$?
expect_status 1
expect_line "the library's refusal" "$E2E_OUT/stderr" "FAIL [$E2E_CASE]: the cluster is no longer private; stopping before anything runs on it"
regain_privacy sdw1 || e2e_fail "could not give sdw1 its privacy back"
lose_privacy cdw || e2e_fail "could not take cdw's privacy"
empty_log
tuvo_run "${BASE_ENV[@]}" -- cluster status
expect_status 125
expect_stdout ""
expect_stderr "$(not_private cdw env)
"
expect_no_calls
expect_eq "files in root's home here" "" "$(ls -A "$HOME_HERE")"
regain_privacy cdw || e2e_fail "could not give cdw its privacy back"
tc check || e2e_fail "the hosts are not private again"

e2e_finish
