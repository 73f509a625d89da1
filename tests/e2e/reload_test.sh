#!/usr/bin/env bash
# reload: every host asks its own service on localhost to reload, over http
# or over https with a client certificate, after the operator's answer.
set -uo pipefail
source "$(dirname "$0")/lib.sh"
e2e_init "$@"
e2e_up standby-alone 3

ALL=(cdw scdw sdw1 sdw2 sdw3)
QUESTION="Do you really want to reload profile(s) and terminate all related queries? Yy|Nn (default=N):"
PROGRESS="TUVO is reloading profiles on coordinator host, standby coordinator host, and 3 segment hosts...
"
SUCCESS="TUVO successfully reloaded profiles on 5 out of 5 hosts
"
http_command() { # PROFILE SERVER
  printf '%s' "curl --silent --fail --show-error --request POST http://localhost:5888/tuvo/reload --header \"Content-Type: application/json\" --data '{\"profile\":\"$1\",\"server\":\"$2\"}'"
}
request() { # PROFILE SERVER [CLIENT]
  local cn=""
  [ $# -ge 3 ] && cn="\"client_cn\": \"$3\", "
  printf '{"body": "{\\"profile\\":\\"%s\\",\\"server\\":\\"%s\\"}", %s"content_type": "application/json", "method": "POST", "path": "/tuvo/reload"}' "$1" "$2" "$cn"
}
expect_requests() { # EXPECTED HOST...
  local expected=$1 h
  shift
  for h in "$@"; do expect_eq "requests to the endpoint of $h" "$expected" "$(reloads_of "$h")"; done
}

e2e_case "reload --auto reaches each host's own endpoint over http"
tuvo_run TUVO_BASE=$TUVO_BASE -- cluster reload --auto --profile p --server s
expect_status 0
expect_stdout "Execute command: $(http_command p s)
$PROGRESS$SUCCESS"
expect_stderr ""
expect_requests "$(request p s)" "${ALL[@]}"
expect_no_calls

e2e_case "reload -a with no profile or server sends empty values"
tuvo_run TUVO_BASE=$TUVO_BASE -- cluster reload -a
expect_status 0
expect_stdout "Execute command: $(http_command "" "")
$PROGRESS$SUCCESS"
expect_requests "$(request "" "")" "${ALL[@]}"

e2e_case "an empty TUVO_PROTOCOL or TUVO_PORT is used as it is, not as unset"
tuvo_run TUVO_BASE=$TUVO_BASE TUVO_PROTOCOL= -- cluster reload -a
expect_status 1
expect_line "the command" "$E2E_OUT/stdout" "Execute command: $(http_command "" "" | sed 's|POST http://|POST ://|')"
expect_eq "hosts without a scheme" 5 "$(grep -c '==> curl: (3) URL using bad/illegal format' "$E2E_OUT/stderr")"
tuvo_run TUVO_BASE=$TUVO_BASE TUVO_PORT= -- cluster reload -a
expect_status 1
expect_line "the command" "$E2E_OUT/stdout" "Execute command: $(http_command "" "" | sed 's|localhost:5888|localhost:|')"
expect_eq "hosts asked on port 80" 5 "$(grep -c '==> curl: (7) Failed to connect to localhost port 80' "$E2E_OUT/stderr")"
expect_requests "" "${ALL[@]}"

e2e_case "an endpoint answering 500 fails its host"
tc reload-status sdw2 500
tuvo_run TUVO_BASE=$TUVO_BASE -- cluster reload -a -p sales -s hive
expect_status 1
expect_stdout "Execute command: $(http_command sales hive)
${PROGRESS}ERROR: TUVO failed to reload profile on 1 out of 5 hosts. Check the TUVO logs located in the '\$TUVO_BASE/logs' directory
"
expect_stderr "sdw2 ==> curl: (22) The requested URL returned error: 500

"
expect_requests "$(request sales hive)" "${ALL[@]}"

e2e_case "a host whose service does not listen fails"
tc stop-reload scdw
tuvo_run TUVO_BASE=$TUVO_BASE -- cluster reload -a -p p -s s
tc start-reload scdw
expect_status 1
[[ $(cat "$E2E_OUT/stderr") == "scdw ==> curl: (7) Failed to connect to localhost port 5888"* ]] ||
  e2e_fail "unexpected failure entry: $(cat "$E2E_OUT/stderr")"
expect_requests "$(request p s)" cdw sdw1 sdw2 sdw3

e2e_case "reload over https with the CA, client certificate and key of each host"
tc reload-mode https
tuvo_run TUVO_BASE=$TUVO_BASE TUVO_PROTOCOL=https "${TLS_ENV[@]}" -- cluster reload -a -p p -s s
expect_status 0
expect_stdout "Execute command: curl --cacert \${TUVO_SSL_CACERT} --cert \${TUVO_SSL_CERT} --key \${TUVO_SSL_KEY} --silent --fail --show-error --request POST https://localhost:5888/tuvo/reload --header \"Content-Type: application/json\" --data '{\"profile\":\"p\",\"server\":\"s\"}'
$PROGRESS$SUCCESS"
expect_stderr ""
expect_requests "$(request p s tuvo-e2e-client)" "${ALL[@]}"

e2e_case "plain http against the https endpoints fails everywhere"
tuvo_run TUVO_BASE=$TUVO_BASE -- cluster reload -a -p p -s s
expect_status 1
expect_line "summary" "$E2E_OUT/stdout" "ERROR: TUVO failed to reload profile on 5 out of 5 hosts. Check the TUVO logs located in the '\$TUVO_BASE/logs' directory"
expect_requests "" "${ALL[@]}"
tc reload-mode http

# The answer to the question, through real standard input.
while IFS='|' read -r -u 3 label answer outcome; do
  e2e_case "answer $label"
  printf -v input '%b' "$answer"
  tuvo_run -i "$input" TUVO_BASE=$TUVO_BASE -- cluster reload -p p -s s
  if [ "$outcome" = yes ]; then
    expect_status 0
    expect_stdout "${QUESTION}Execute command: $(http_command p s)
$PROGRESS$SUCCESS"
    expect_stderr ""
    expect_requests "$(request p s)" "${ALL[@]}"
  else
    expect_status 1
    expect_stdout "$QUESTION"
    expect_stderr "Error: tuvo reload cancelled
"
    expect_requests "" "${ALL[@]}"
  fi
done 3<<'EOF'
y|y\n|yes
Y|Y\n|yes
y at the end of input|y|yes
y with a carriage return|y\r\n|yes
yes|yes\n|no
n|n\n|no
an empty line|\n|no
the end of input|\c|no
a blank before y|  y\n|no
EOF

e2e_case "the question is not logged, the cancellation is"
empty_log
tuvo_run -i $'n\n' TUVO_BASE=$TUVO_BASE -- cluster reload
expect_text "log file" "Error: tuvo reload cancelled
" "$(logfile)"

e2e_finish
