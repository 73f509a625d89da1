#!/usr/bin/env bash
# Hostile input on the private cluster: catalogue host names holding shell
# syntax, option-like or overlong names; variable and flag values holding
# quotes, substitutions and newlines; a host flooding its output streams;
# hosts whose ssh is refused. Every run must fail only where it has to,
# report it plainly, end, and run nothing but what it means to.
#
# The first extra argument picks the group of cases: names, values,
# streams, refused or tty.
#
# Each would-be injected command is "cd; touch HOSTILE-MARK-..." (no '/'),
# so whatever shell might run it, the marker lands in that shell's home,
# which on every host, and on the coordinator for tuvo's own children, is
# inside the work directory.
set -uo pipefail
source "$(dirname "$0")/lib.sh"
e2e_init "$@"
GROUP=${E2E_ARGS[0]:-}
case $GROUP in names | values | streams | refused | tty) ;; *) echo "usage: $0 ... names|values|streams|refused|tty" >&2; exit 2 ;; esac
e2e_up standby-alone 2

REAL=(cdw scdw sdw1 sdw2)
BASE_ENV=("TUVO_HOME=$TUVO_HOME" "TUVO_BASE=$TUVO_BASE")
CALL_REST="HXHOME=<unset> TUVO_BASE=$TUVO_BASE TUVO_CONF=<unset> JAVA_HOME=<unset>"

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

# --- host names --------------------------------------------------------------

names_cases() {
  local traps=$E2E_WORK/traps
  # rsync would take "$traps/slash:$TUVO_BASE" for a local path, and the
  # colon name for host sdw1 with path "$traps/colon:$TUVO_BASE"; the parent
  # folders exist so that such a copy would succeed and show.
  rm -rf "$traps"
  mkdir -p "$traps/slash:${TUVO_BASE%/*}" "$traps/colon:${TUVO_BASE%/*}"
  local long
  long=$(printf 'h%.0s' {1..255})
  local -a names=(
    "sdw1;cd;touch HOSTILE-MARK-semi"
    "\$(cd;touch HOSTILE-MARK-dollar)"
    "\`cd;touch HOSTILE-MARK-tick\`"
    "sdw1|cd;touch HOSTILE-MARK-pipe"
    "sdw1&cd&&touch HOSTILE-MARK-amp"
    "sdw1'; cd; touch HOSTILE-MARK-quote; '"
    "sdw1"$'\n'"cd;touch HOSTILE-MARK-newline"
    "-oProxyCommand=cd;touch HOSTILE-MARK-proxy"
    "sdw 1"
    "$long"
    "$traps/slash"
    "sdw1:$traps/colon"
  )
  local sql="INSERT INTO hx.hx_segment_configuration VALUES" i=0 n
  for n in "${names[@]}"; do
    sql+="$([ "$i" -gt 0 ] && echo ,) ($((20 + i)), $((10 + i)), 'p', 'p', 's', 'u', $((6100 + i)), '${n//\'/\'\'}', 'x', '/data/x')"
    i=$((i + 1))
  done
  tc psql -q -v ON_ERROR_STOP=1 -c "$sql;" >/dev/null || { e2e_fail "could not insert the rows"; return; }
  local total=$((4 + ${#names[@]})) bad=${#names[@]}

  mkdir -p "$(hostfile cdw base)"/{conf,lib,servers}
  printf 'x=1\n' > "$(hostfile cdw base)/conf/tuvo-site.xml"

  # ssh's reasons, as the program shows them (ssh ends its lines with CR LF).
  local invalid=$'hostname contains invalid characters\r'
  local closed="rsync: connection unexpectedly closed (0 bytes received so far) [sender]..."
  unresolved() { printf 'ssh: Could not resolve hostname <name>: <reason>\r'; }
  refused() { printf "tuvo: refusing to sync to host %s: a host name cannot %s" "$1" "$2"; }

  # ssh_entries: the entries of a run through ssh (every command but sync).
  ssh_entries() {
    local k
    for k in 0 1 2 3 4 5 6 7 8; do entry "${names[k]}" "$invalid"; echo; done
    for k in 9 10 11; do entry "${names[k]}" "$(unresolved)"; echo; done
  }
  sync_entries() {
    local k
    for k in 0 1 2 3 4 5 6; do entry "${names[k]}" "$invalid"$'\n'"$closed"; done
    entry "${names[7]}" "$(refused "${names[7]}" "begin with '-'")"; echo
    entry "${names[8]}" "$invalid"$'\n'"$closed"
    entry "${names[9]}" "$(unresolved)"$'\n'"$closed"
    entry "${names[10]}" "$(refused "${names[10]}" "hold '/' or ':'")"; echo
    entry "${names[11]}" "$(refused "${names[11]}" "hold '/' or ':'")"; echo
  }

  local on="on coordinator host, standby coordinator host, and $((total - 2)) segment hosts..."
  local reload_cmd="curl --silent --fail --show-error --request POST http://localhost:5888/tuvo/reload --header \"Content-Type: application/json\" --data '{\"profile\":\"\",\"server\":\"\"}'"
  local args out entries calls want h
  # arguments | standard output | entries | recorded call on the real hosts
  while IFS='|' read -r -u 3 args out entries calls; do
    e2e_case "hostile host names beside real hosts: tuvo $args"
    read -ra argv <<< "$args"
    empty_log
    tuvo_run "${BASE_ENV[@]}" -- "${argv[@]}"
    expect_status 1
    expect_stdout "$(printf '%b' "$out")
"
    # getaddrinfo's reason, and how much of a long name ssh repeats, vary.
    sed -i 's/ssh: Could not resolve hostname .*\r$/ssh: Could not resolve hostname <name>: <reason>\r/' "$E2E_OUT/stderr"
    want=$("$entries"; echo .)
    expect_stderr "${want%.}"
    if [ -n "$calls" ]; then
      expect_calls "args=$calls $CALL_REST" "${REAL[@]}"
    else
      expect_no_calls
    fi
    case $args in
      *sync)
        # The real hosts got the files, and no trap folder did.
        for h in scdw sdw1 sdw2; do
          cmp -s "$(hostfile cdw base)/conf/tuvo-site.xml" "$(hostfile "$h" base)/conf/tuvo-site.xml" ||
            e2e_fail "sync did not reach $h"
        done
        expect_eq "files under the trap folders" "" "$(find "$traps" -mindepth 1 -type f -o -mindepth 1 -name base)" ;;
      *reload*)
        for h in "${REAL[@]}"; do expect_eq "reload requests on $h" 1 "$(reloads_of "$h" | wc -l)"; done ;;
    esac
    expect_no_markers
  done 3<<EOF
cluster status|Checking status of TUVO servers $on\nERROR: TUVO is not running on $bad out of $total hosts|ssh_entries|status
cluster start|Starting TUVO $on\nERROR: TUVO failed to start on $bad out of $total hosts|ssh_entries|start
cluster sync|Syncing TUVO configuration files from coordinator host to standby coordinator host and $((total - 2)) segment hosts...\nERROR: TUVO configs failed to sync on $bad out of $((total - 1)) hosts|sync_entries|
cluster reload --auto|Execute command: $reload_cmd\nTUVO is reloading profiles $on\nERROR: TUVO failed to reload profile on $bad out of $total hosts. Check the TUVO logs located in the '\$TUVO_BASE/logs' directory|ssh_entries|
EOF
}

# --- variable and flag values ------------------------------------------------

# last_call_is HOST EXPECTED-FIELD...: the stand-in's byte-exact record.
last_call_is() {
  local h=$1
  shift
  if ! printf '%s\0' "$@" | cmp -s - "$(hostfile "$h" tuvohome/e2e/last-call)"; then
    e2e_fail "the control command on $h was not called as expected"
    diff <(printf '%s\0' "$@" | tr '\0' '\n' | cat -A) <(tr '\0' '\n' < "$(hostfile "$h" tuvohome/e2e/last-call)" | cat -A) >&2
  fi
}

values_cases() {
  # TUVO_HOME names a folder of that name on every host, leading to the stand-in.
  local dir=$'t\'u"v $(cd;touch HOSTILE-MARK-home);x`cd;touch HOSTILE-MARK-htick`\n\tz\\'
  local home=/opt/$dir h
  for h in "${REAL[@]}"; do tc host "$h" ln -s "$TUVO_HOME" "$home" || e2e_fail "no $home on $h"; done
  local hx=$'/opt/hx\'; cd; touch HOSTILE-MARK-hx; \''
  local java=$'/opt/j $(cd;touch HOSTILE-MARK-java) `cd;touch HOSTILE-MARK-jtick` \x01\xc3\xa9'
  local base=$'/opt/base;cd;touch HOSTILE-MARK-base\n"x"\t\\y *'
  local conf=$'/opt/conf|cd&&touch HOSTILE-MARK-conf & \'"\n'
  local name
  while IFS='|' read -r -u 3 name; do
    e2e_case "hostile variable values reach $name on every host byte for byte"
    local -a vars=(TUVO_HOME="$home")
    case $name in
      init)    vars+=(HXHOME="$hx" JAVA_HOME="$java") ;;
      migrate) vars+=(TUVO_BASE="$base" TUVO_CONF="$conf") ;;
      start)   vars+=(TUVO_BASE="$base") ;;
    esac
    tuvo_run "${vars[@]}" -- cluster "$name"
    expect_status 0
    expect_stderr ""
    for h in "${REAL[@]}"; do
      expect_eq "calls on $h" 1 "$(calls_of "$h" | grep -c '^host=')"
      case $name in
        init)    last_call_is "$h" "$home/bin/tuvo" init "$hx" "<unset>" "<unset>" "$java" ;;
        migrate) last_call_is "$h" "$home/bin/tuvo" migrate "<unset>" "$base" "$conf" "<unset>" ;;
        start)   last_call_is "$h" "$home/bin/tuvo" start "<unset>" "$base" "<unset>" "<unset>" ;;
        reset)   last_call_is "$h" "$home/bin/tuvo" reset --force "<unset>" "<unset>" "<unset>" "<unset>" ;;
      esac
    done
    expect_no_markers
  done 3<<EOF
init
migrate
start
reset
EOF

  local -a profiles=(
    $'a\'b"c$(cd;touch HOSTILE-MARK-profile)`cd;touch HOSTILE-MARK-ptick`;d e\nf\tg\\h \xc3\xa9 \x01'
    "-x"
  )
  local -a servers=(
    $'","server":"evil\'; cd; touch HOSTILE-MARK-server; \''
    $'\\"}\'; cd;touch HOSTILE-MARK-brace; echo \''
  )
  local k
  for k in 0 1; do
    e2e_case "hostile --profile and --server values reach each endpoint as JSON of exactly those values ($k)"
    tuvo_run "TUVO_BASE=$TUVO_BASE" -- cluster reload --auto --profile "${profiles[k]}" --server "${servers[k]}"
    expect_status 0
    expect_stderr ""
    for h in "${REAL[@]}"; do
      local verdict
      verdict=$(python3 - "$(hostfile "$h" tuvohome/e2e/reload.log)" "${profiles[k]}" "${servers[k]}" <<'PY'
import json, sys
lines = open(sys.argv[1], encoding="utf-8").read().splitlines()
want = {"profile": sys.argv[2], "server": sys.argv[3]}
if len(lines) != 1:
    print("%d requests" % len(lines)); sys.exit()
try:
    body = json.loads(json.loads(lines[0])["body"])
except ValueError as e:
    print("body is not JSON: %s" % e); sys.exit()
print("ok" if body == want else "body %r, expected %r" % (body, want))
PY
)
      expect_eq "reload body on $h" ok "$verdict"
    done
    expect_no_calls
    expect_no_markers
  done

  e2e_case "a hostile protocol value fails the request on every host and runs nothing"
  tuvo_run "TUVO_BASE=$TUVO_BASE" "TUVO_PROTOCOL=http \$(cd;touch HOSTILE-MARK-proto);x" -- cluster reload -a
  expect_status 1
  expect_line "summary" "$E2E_OUT/stdout" "ERROR: TUVO failed to reload profile on 4 out of 4 hosts. Check the TUVO logs located in the '\$TUVO_BASE/logs' directory"
  for h in "${REAL[@]}"; do expect_eq "reload requests on $h" "" "$(reloads_of "$h")"; done
  expect_no_markers
}

# --- floods on the output streams --------------------------------------------

flood() { # HOST ERRBYTES OUTBYTES
  mkdir -p "$(hostfile "$1" tuvohome/e2e/fail)"
  printf '%s %s\n' "$2" "$3" > "$(hostfile "$1" tuvohome/e2e/fail/flood)"
}

streams_cases() {
  local mb=$((1024 * 1024))
  e2e_case "two hosts, local and remote, fail after 100 MB on standard error"
  tc fail cdw 3
  tc fail sdw2 4
  flood cdw $((100 * mb)) "$mb"
  flood sdw2 $((100 * mb)) "$mb"
  tuvo_run "${BASE_ENV[@]}" -- cluster start
  expect_status 1
  expect_stdout "Starting TUVO on coordinator host, standby coordinator host, and 2 segment hosts...
ERROR: TUVO failed to start on 2 out of 4 hosts
"
  expect_stderr "$(entry cdw $'cdw stderr flood\ncdw stderr flood...')
$(entry sdw2 $'sdw2 stderr flood\nsdw2 stderr flood...')
"
  expect_calls "args=start $CALL_REST" "${REAL[@]}"
  expect_line "log file" "$(logfile)" "sdw2 ==> sdw2 stderr flood"

  e2e_case "hosts writing 50 MB to each stream at once and succeeding"
  flood cdw $((50 * mb)) $((50 * mb))
  flood sdw1 $((50 * mb)) $((50 * mb))
  tuvo_run "${BASE_ENV[@]}" -- cluster status
  expect_status 0
  expect_stdout "Checking status of TUVO servers on coordinator host, standby coordinator host, and 2 segment hosts...
TUVO is running on 4 out of 4 hosts
"
  expect_stderr ""
  expect_calls "args=status $CALL_REST" "${REAL[@]}"
}

# --- refused ssh ---------------------------------------------------------------

# deny_key HOST: HOST's sshd sees an empty authorized keys file, in HOST's
# own mount namespace only.
deny_key() { tc host "$1" mount --bind /dev/null "$E2E_CLUSTER/authorized_keys"; }
allow_key() { tc host "$1" umount "$E2E_CLUSTER/authorized_keys"; }

refused_cases() {
  e2e_case "sshd stopped on one host and our key refused on another"
  tc stop-sshd sdw1
  deny_key sdw2
  tuvo_run "${BASE_ENV[@]}" -- cluster status
  tc start-sshd sdw1
  allow_key sdw2
  expect_status 1
  expect_stdout "Checking status of TUVO servers on coordinator host, standby coordinator host, and 2 segment hosts...
ERROR: TUVO is not running on 2 out of 4 hosts
"
  expect_stderr "$(entry sdw1 $'ssh: connect to host sdw1 port 22: Connection refused\r')

$(entry sdw2 $'root@sdw2: Permission denied (publickey).\r')

"
  expect_calls "args=status $CALL_REST" cdw scdw
  expect_eq "calls on sdw1" "" "$(calls_of sdw1)"
  expect_eq "calls on sdw2" "" "$(calls_of sdw2)"
}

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

# One run first, so that ssh knows every host's key and the runs below are
# ordinary ones rather than first contacts.
case $GROUP in
  streams | refused | tty)
    tuvo_run "${BASE_ENV[@]}" -- cluster status
    [ "$STATUS" = 0 ] || { echo "FAIL: the first run failed: $(cat "$E2E_OUT/stderr")" >&2; exit 1; } ;;
esac
"${GROUP}_cases"
e2e_finish
