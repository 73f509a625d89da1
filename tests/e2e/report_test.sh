#!/usr/bin/env bash
# TUVO_REPORT on the private cluster: the report names every host with its
# roles, how its command ran (here or over ssh) and how it ended, keeps the
# hosts' bytes and hostile host names exactly, covers a host that ran out of
# time and a database that is down, and changes no byte of the output. What
# is not a regular file (a FIFO with its reader waiting, a descriptor, a
# device on a private /dev) is written into and never replaced; another
# user's file, FIFO or link in a sticky folder, a descriptor that was not
# handed over and one's own link to a directory are refused before the
# database is asked.
# Every report is checked against doc/run-report.schema.json, and the
# manual's jq line for the failed hosts is run on it.
set -uo pipefail
source "$(dirname "$0")/lib.sh"
e2e_init "$@"
e2e_up standby-alone 2

ENV=("TUVO_HOME=$TUVO_HOME" "TUVO_BASE=$TUVO_BASE")
REPORT=$E2E_OUT/report.json
# field JQ-FILTER: one value of the report, as jq prints it (-c).
field() { jq -c "$1" "$REPORT"; }

# expect_bytes WHAT HOST-INDEX KEY EXPECTED: the exact bytes of a lossless field.
expect_bytes() {
  local got
  got=$(jq -r --argjson i "$2" --arg k "$3" \
    '.hosts[$i] | if .[$k] != null then .[$k] | @base64 else .[$k + "_base64"] end' "$REPORT" | base64 -d | od -An -tx1)
  expect_eq "$1" "$(printf '%s' "$4" | od -An -tx1)" "$got"
}

# Every host key known first, so that ssh's first-contact line is not part
# of the outputs below.
tuvo_run "${ENV[@]}" -- cluster status

e2e_case "roles, ssh or local, endings and hostile bytes; the same output without the report"
tc fail sdw2 3 $'bin \xff\xfe\x01 ary' $'line "1"\r\n\e[31mred\\\n'
tuvo_run "${ENV[@]}" -- cluster status
cp "$E2E_OUT/stdout" "$E2E_OUT/stdout.without"
cp "$E2E_OUT/stderr" "$E2E_OUT/stderr.without"
rm -f "$REPORT"
tuvo_run "${ENV[@]}" "TUVO_REPORT=$REPORT" -- cluster status
expect_status 1
cmp -s "$E2E_OUT/stdout" "$E2E_OUT/stdout.without" || e2e_fail "standard output differs with the report"
cmp -s "$E2E_OUT/stderr" "$E2E_OUT/stderr.without" || e2e_fail "standard error differs with the report"
expect_valid_report "$REPORT"
expect_eq "mode" 600 "$(stat -c %a "$REPORT")"
expect_eq "command and status" '["status",1,null,null]' "$(field '[.command, .exit_status, .signal, .error]')"
expect_eq "counts" '{"hosts":4,"succeeded":3,"failed":1,"cut_short":0}' "$(field .counts)"
expect_eq "hosts" '[["cdw",["coordinator"],"local","succeeded",0],["scdw",["standby"],"ssh","succeeded",0],["sdw1",["segment"],"ssh","succeeded",0],["sdw2",["segment"],"ssh","failed",3]]' \
  "$(field '[.hosts[] | [.host, .roles, .via, .ending, .exit_status]]')"
expect_bytes "sdw2's standard output" 3 stdout $'bin \xff\xfe\x01 ary'
expect_bytes "sdw2's standard error" 3 stderr $'line "1"\r\n\e[31mred\\\n'
expect_eq "the manual's failed hosts" "sdw2" "$(jq -r '.hosts[] | select(.ending != "succeeded") | .host' "$REPORT")"

e2e_case "a host that runs out of time"
tc hang sdw1
tuvo_run "${ENV[@]}" "TUVO_REPORT=$REPORT" "TUVO_HOST_TIMEOUT=3" -- cluster status
expect_status 1
expect_valid_report "$REPORT"
expect_eq "time limit" 3 "$(field .time_limit_seconds)"
expect_eq "sdw1" '["timed_out","timed out after 3 s; its command may still be running there"]' "$(field '.hosts[2] | [.ending, .reason]')"
expect_eq "the others" '["succeeded","succeeded","succeeded"]' "$(field '[.hosts[0,1,3].ending]')"

e2e_case "hostile host names come back exactly"
names=("sdw1;cd;touch HOSTILE-MARK-semi" $'sdw1\ncd "x"' $'tab\there \\ back' "-oProxyCommand=cd")
sql="INSERT INTO hx.hx_segment_configuration VALUES" i=0
for n in "${names[@]}"; do
  sql+="$([ "$i" -gt 0 ] && echo ,) ($((20 + i)), $((10 + i)), 'p', 'p', 's', 'u', $((6100 + i)), '${n//\'/\'\'}', 'x', '/data/x')"
  i=$((i + 1))
done
tc psql -q -v ON_ERROR_STOP=1 -c "$sql;" >/dev/null || e2e_fail "could not insert the rows"
tuvo_run "${ENV[@]}" "TUVO_REPORT=$REPORT" -- cluster status
expect_status 1
expect_valid_report "$REPORT"
for k in 0 1 2 3; do
  expect_bytes "host name $k" $((4 + k)) host "${names[k]}"
  expect_eq "host $k" '["ssh","failed"]' "$(field ".hosts[$((4 + k))] | [.via, .ending]")"
done
expect_eq "failed hosts" 4 "$(field '[.hosts[] | select(.ending != "succeeded")] | length')"
tc psql -q -c "DELETE FROM hx.hx_segment_configuration WHERE dbid >= 20;" >/dev/null

e2e_case "the database down: the error and no hosts"
tc pg-stop
tuvo_run "${ENV[@]}" "TUVO_REPORT=$REPORT" -- cluster status
tc pg-start
expect_status 1
expect_line "standard error" "$E2E_OUT/stderr" "ERROR: Could not connect to HXDB."
expect_valid_report "$REPORT"
expect_eq "hosts" '[]' "$(field .hosts)"
[ "$(field .error)" != null ] || e2e_fail "no error text in the report"
expect_no_calls

e2e_case "a file that cannot be written is refused before the database is asked"
tc pg-stop
tuvo_run "${ENV[@]}" "TUVO_REPORT=$E2E_OUT/missing/r.json" -- cluster status
tc pg-start
expect_status 1
expect_stdout ""
expect_stderr "Error: cannot write TUVO_REPORT file $E2E_OUT/missing/r.json: no such directory
"

e2e_case "a FIFO's waiting reader gets the report, and the FIFO stays"
FIFO=$E2E_OUT/report.fifo
rm -f "$FIFO"
mkfifo "$FIFO"
timeout 120 cat "$FIFO" > "$E2E_OUT/from-fifo" &
reader=$!
tuvo_run "${ENV[@]}" "TUVO_REPORT=$FIFO" -- cluster status
wait "$reader" || e2e_fail "the reader did not get to the end"
expect_status 0
expect_valid_report "$E2E_OUT/from-fifo"
expect_eq "the FIFO's report" '["status",0,4]' "$(jq -c '[.command, .exit_status, .counts.hosts]' "$E2E_OUT/from-fifo")"
[ -p "$FIFO" ] || e2e_fail "the FIFO was replaced"
expect_eq "nothing left beside it" "report.fifo" "$(beside report.fifo)"

e2e_case "TUVO_REPORT=/dev/fd/3 with 3>&1 >/dev/null feeds a pipe"
tuvo_words "${ENV[@]}" "TUVO_REPORT=/dev/fd/3" -- cluster status
got=$(bash "$TC" coord "$E2E_CLUSTER" bash -c '"$@" 3>&1 >/dev/null' tuvo "${TUVO_WORDS[@]}" </dev/null 2>"$E2E_OUT/stderr" |
  jq -c '[.command, .exit_status, [.hosts[].ending]]')
expect_eq "the report through the pipe" '["status",0,["succeeded","succeeded","succeeded","succeeded"]]' "$got"
expect_stderr ""

e2e_case "a device is written into, never replaced (a private /dev)"
# A /dev of its own in a mount namespace of its own: the machine's /dev/null
# is never at stake.
tuvo_words "${ENV[@]}" "TUVO_REPORT=/dev/null" -- cluster status
STATUS=0
bash "$TC" coord "$E2E_CLUSTER" unshare -m --propagation private bash -c '
  out=$1; shift
  mount -t tmpfs -o mode=0755 tuvo-dev /dev || exit 99
  mknod -m 666 /dev/null c 1 3 && mknod -m 666 /dev/zero c 1 5 && mknod -m 666 /dev/urandom c 1 9 &&
    mknod -m 666 /dev/random c 1 8 && mknod -m 666 /dev/tty c 5 0 || exit 99
  ln -s /proc/self/fd /dev/fd && ln -s /proc/self/fd/0 /dev/stdin && ln -s /proc/self/fd/1 /dev/stdout &&
    ln -s /proc/self/fd/2 /dev/stderr || exit 99
  "$@" </dev/null >"$out/stdout" 2>"$out/stderr"
  status=$?
  stat -c "%F %t,%T %a %U" /dev/null > "$out/dev-null"
  ls -A /dev > "$out/dev-list"
  exit $status' tuvo-dev "$E2E_OUT" "${TUVO_WORDS[@]}" || STATUS=$?
expect_status 0
expect_eq "the private /dev/null" "character special file 1,3 666 root" "$(cat "$E2E_OUT/dev-null")"
expect_eq "nothing left in that /dev" "fd null random stderr stdin stdout tty urandom zero" "$(sort "$E2E_OUT/dev-list" | tr '\n' ' ' | sed 's/ $//')"
expect_stderr ""

e2e_case "another user's report, FIFO or link in a sticky folder is refused before the database is asked"
# Two throwaway users in a private copy of the user database, bound over
# the coordinator's own in a mount namespace of its own.
SHARED=$(mktemp -d /tmp/tuvo-e2e-sticky.XXXXXX)
chmod 0755 "$SHARED"
mkdir -m 1777 "$SHARED/tmp" && mkdir -m 0700 "$SHARED/home"
chown 64011:64011 "$SHARED/home"
printf '{"command":"start","exit_status":0}\n' > "$SHARED/tmp/run.json"
chown 64010:64010 "$SHARED/tmp/run.json"
# Their FIFO, which they would read (mkfifo -m 622), and their link to a
# private folder of the other user's.
mkfifo -m 622 "$SHARED/tmp/run.fifo" && chown 64010:64010 "$SHARED/tmp/run.fifo"
mkdir -m 0700 "$SHARED/private" && printf 'keep\n' > "$SHARED/private/run.json"
chown -R 64011:64011 "$SHARED/private"
ln -s "$SHARED/private" "$SHARED/tmp/reports" && chown -h 64010:64010 "$SHARED/tmp/reports"
# The other user runs a copy of its own: the build may sit in a folder only
# root can enter (a clone in /root).
install -m 0755 "$TUVO_BIN" "$SHARED/tuvo"
# as_mine REPORT: the run of the user mine (64011) with TUVO_REPORT=REPORT.
as_mine() {
  tuvo_words "${ENV[@]}" "TUVO_REPORT=$1" -- cluster status
  TUVO_WORDS=("${TUVO_WORDS[@]/#"$TUVO_BIN"/$SHARED/tuvo}")
  STATUS=0
  bash "$TC" coord "$E2E_CLUSTER" unshare -m --propagation private bash -c '
    shared=$1; shift
    cp /etc/passwd "$shared/passwd" && cp /etc/group "$shared/group" || exit 99
    echo "theirs:x:64010:64010::/nonexistent:/bin/sh" >> "$shared/passwd"
    echo "mine:x:64011:64011::$shared/home:/bin/sh" >> "$shared/passwd"
    printf "theirs:x:64010:\nmine:x:64011:\n" >> "$shared/group"
    mount --bind "$shared/passwd" /etc/passwd && mount --bind "$shared/group" /etc/group || exit 99
    exec setpriv --reuid 64011 --regid 64011 --clear-groups "$@"' tuvo-sticky "$SHARED" \
    "${TUVO_WORDS[@]/#HOME=*/HOME=$SHARED/home}" </dev/null >"$E2E_OUT/stdout" 2>"$E2E_OUT/stderr" || STATUS=$?
}
tc pg-stop
# path | reason | who runs it
while IFS='|' read -r -u 3 path reason who; do
  path=$SHARED/$path
  if [ "$who" = root ]; then
    tuvo_run "${ENV[@]}" "TUVO_REPORT=$path" -- cluster status
  else
    as_mine "$path"
  fi
  expect_status 1
  expect_stdout ""
  expect_stderr "Error: cannot write TUVO_REPORT file $path: $reason
"
done 3<<'EOF'
tmp/run.json|it is another user's, in a sticky directory|mine
tmp/run.fifo|it is another user's, in a sticky directory|mine
tmp/run.fifo|it is another user's, in a sticky directory|root
tmp/reports/run.json|a part of the path is another user's link, in a sticky directory|mine
tmp/reports/run.json|a part of the path is another user's link, in a sticky directory|root
EOF
tc pg-start
expect_eq "their report" '{"command":"start","exit_status":0}' "$(cat "$SHARED/tmp/run.json")"
expect_eq "the private folder" "keep run.json" "$(cat "$SHARED/private/run.json") $(ls -A "$SHARED/private")"
[ -p "$SHARED/tmp/run.fifo" ] || e2e_fail "their FIFO was replaced"
expect_no_calls
rm -rf "$SHARED"

e2e_case "a descriptor not handed over, or standard output closed at the start, is no descriptor to write into"
tc pg-stop
for path in /dev/fd/3 /proc/self/fd/3 /dev/fd/9 /dev/stdout; do
  empty_log
  tuvo_words "${ENV[@]}" "TUVO_REPORT=$path" -- cluster status
  # Descriptor 3 would be tuvo's own log file.
  STATUS=0
  bash "$TC" coord "$E2E_CLUSTER" bash -c 'exec 3>&- 9>&- && if [ "$0" = /dev/stdout ]; then exec "$@" >&-; fi; exec "$@"' \
    "$path" "${TUVO_WORDS[@]}" </dev/null >"$E2E_OUT/stdout" 2>"$E2E_OUT/stderr" || STATUS=$?
  expect_status 1
  expect_stdout ""
  expect_stderr "Error: cannot write TUVO_REPORT file $path: not an open descriptor
"
  expect_text "the log" "Error: cannot write TUVO_REPORT file $path: not an open descriptor
" "$(logfile)"
done
tc pg-start
expect_no_calls

e2e_case "one's own link to a directory is a directory, not replaced"
mkdir -p "$E2E_OUT/a-folder"
ln -sfn "$E2E_OUT/a-folder" "$E2E_OUT/folder-link.json"
tc pg-stop
tuvo_run "${ENV[@]}" "TUVO_REPORT=$E2E_OUT/folder-link.json" -- cluster status
tc pg-start
expect_status 1
expect_stderr "Error: cannot write TUVO_REPORT file $E2E_OUT/folder-link.json: it is a directory
"
[ -L "$E2E_OUT/folder-link.json" ] || e2e_fail "the link was replaced"

e2e_finish
