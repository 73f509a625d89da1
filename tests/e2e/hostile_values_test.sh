#!/usr/bin/env bash
# Hostile variable and flag values on the private cluster: quotes,
# substitutions, newlines and control bytes in the settings, --profile and
# --server reach every host byte for byte and run nothing else.
set -uo pipefail
source "$(dirname "$0")/hostile_lib.sh"
e2e_init "$@"
hostile_up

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

values_cases
e2e_finish
