#!/usr/bin/env bash
# Hostile host names on the private cluster: catalogue host names holding
# shell syntax, option-like, overlong names or names rsync would misread,
# beside the real hosts. Every run fails only on them, reports each plainly,
# ends, and runs nothing but what it means to.
set -uo pipefail
source "$(dirname "$0")/hostile_lib.sh"
e2e_init "$@"
hostile_up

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
  # rsync words its own line after ssh's as timing has it ("connection
  # unexpectedly closed ..." or "[sender] safe_write failed ..."); what it
  # always says is "rsync: ", and more lines follow, which the entry cuts.
  local closed="rsync: <rsync's reason>..."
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
    sed -i -e 's/ssh: Could not resolve hostname .*\r$/ssh: Could not resolve hostname <name>: <reason>\r/' \
      -e "s/^rsync: .*\.\.\.\$/rsync: <rsync's reason>.../" "$E2E_OUT/stderr"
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

names_cases
e2e_finish
