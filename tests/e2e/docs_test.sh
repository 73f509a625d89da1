#!/usr/bin/env bash
# The documentation against the program. Every example in README.md and
# doc/tuvo.1.scd that shows a command and its output (a literal block whose
# first line begins with "$ ") is run on a test cluster set up as the
# example needs, and what tuvo prints (standard output and standard error,
# as a terminal shows them together) must be the example's text, byte for
# byte. Every setting and exit status that the manual page names must be
# exercised by some test.
#
# To add an example: write it in README.md or the manual page as a literal
# block, "$ " and the command line (NAME=VALUE words, then tuvo and its
# words; no quotes or other shell syntax), then the output; and add a line
# for it to SCENES below. The log file's date and the cluster's home
# directory (shown as /root) are the only parts normalised.
set -uo pipefail
source "$(dirname "$0")/lib.sh"
e2e_init "$@"

# One line per example: its command line (after "$ "), the cluster layout
# and number of segment hosts, the exit status, and the bash that sets the
# scene after the cluster's records and failure controls are reset. The
# scene may change SCENE_ENV (the administrator's settings, to which the
# command line's NAME=VALUE words are added), set SCENE_INPUT (standard
# input; else the null device) and SCENE_UNDO (bash run after the example).
SCENES=$(cat <<'EOF'
tuvo cluster start                             | standby-alone 3 | 0 |
tuvo cluster status                            | standby-alone 3 | 1 | tc fail sdw2 3 "" $'TUVO server is not running\n'
tuvo cluster stop                              | standby-alone 3 | 1 | tc fail sdw1 1 "" $'cannot stop TUVO: pid file /opt/tuvo/base/run/tuvo.pid is stale\nremove it and try again\nafter checking no server runs\n'
tuvo cluster sync --delete                     | standby-alone 3 | 0 | sync_sources
TUVO_HOST_TIMEOUT=5 tuvo cluster status        | standby-alone 3 | 1 | tc mute-sshd sdw3; SCENE_UNDO='tc speak-sshd sdw3'
TUVO_HOST_TIMEOUT=5x tuvo cluster status       | standby-alone 3 | 1 |
TUVO_FANOUT=1.5 tuvo cluster status            | standby-alone 3 | 1 |
TUVO_BASE= tuvo cluster start                  | standby-alone 3 | 1 |
tuvo cluster register                          | standby-alone 3 | 1 |
tuvo cluster stpo                              | standby-alone 3 | 1 |
TUVO_PROTOCOL=https tuvo cluster reload -p sales -a | standby-alone 3 | 0 | tc reload-mode https; SCENE_ENV+=("${TLS_ENV[@]}"); SCENE_UNDO='tc reload-mode http'
PGPORT=6000 tuvo cluster status                | standby-alone 3 | 1 |
TUVO_REPORT=/no/such/dir/run.json tuvo cluster status | standby-alone 3 | 1 |
tuvo cluster restart                           | standby-alone 3 | 2 | log_in_place mkfifo
EOF
)

# Scene helpers.
# sync_sources: some configuration on the coordinator for sync to copy.
sync_sources() {
  local base
  base=$(hostfile cdw base)
  mkdir -p "$base/conf" "$base/lib" "$base/servers/default"
  printf '<configuration/>\n' >"$base/conf/tuvo-site.xml"
  printf 'driver\n' >"$base/lib/driver.jar"
}
# log_in_place MAKER: the day's log file is replaced by what MAKER (mkfifo,
# for one) makes at its path, until the example has run.
log_in_place() {
  rm -f "$(logfile)"
  "$1" "$(logfile)"
  SCENE_UNDO="rm -f $(printf %q "$(logfile)")"
}

# --- Extraction

# doc_examples DIR FILE...: each example of the FILEs as DIR/N.cmd (the
# command line), DIR/N.out (the output shown) and DIR/N.where (FILE:LINE).
# A literal block is fenced by ``` lines (indented alike in the manual
# page's lists); a "$ " line in it begins an example, which runs to the
# next "$ " line or the end of the block.
doc_examples() {
  local dir=$1
  shift
  mkdir -p "$dir"
  awk -v dir="$dir" '
    function close_example() { if (n) { close(out) } }
    FNR == 1 { inside = 0 }
    /^[\t ]*```/ {
      if (!inside) { inside = 1; first = 1; indent = $0; sub(/```.*/, "", indent); examples = 0; next }
      inside = 0; close_example(); examples = 0; next
    }
    inside {
      line = $0
      if (substr(line, 1, length(indent)) == indent) line = substr(line, length(indent) + 1)
      if (first) { first = 0; examples = line ~ /^\$ / }
      if (!examples) next
      if (line ~ /^\$ /) {
        close_example(); n++
        out = dir "/" n ".out"
        printf "" > out
        print substr(line, 3) > (dir "/" n ".cmd"); close(dir "/" n ".cmd")
        print FILENAME ":" FNR > (dir "/" n ".where"); close(dir "/" n ".where")
        next
      }
      print line > out
    }' "$@"
}

# normalise: the day in the log file's name, and the cluster's home as the
# /root that the examples show.
normalise() { sed -E "s#$E2E_HOME#/root#g; s/tuvo_cli_[0-9]{8}\\.log/tuvo_cli_YYYYMMDD.log/g"; }

README=$E2E_SRC/README.md
MANPAGE=$E2E_SRC/doc/tuvo.1.scd
EXAMPLES=$E2E_WORK/examples
rm -rf "$EXAMPLES"
doc_examples "$EXAMPLES" "$README" "$MANPAGE"

# scene_of CMD: the SCENES line of an example, without its command line.
scene_of() {
  local wanted=$1 line c
  while IFS= read -r line; do
    c=${line%%|*}
    c=${c%"${c##*[! ]}"}
    if [ "$c" = "$wanted" ]; then printf '%s\n' "${line#*|}"; return 0; fi
  done <<<"$SCENES"
  return 1
}

# --- Settings and exit statuses the manual page names, each exercised.

# The sources that exercise the program: every test but those that only
# check the documentation's lists (tests/package) and the test helpers.
exercised() { # PATTERN (grep -E)
  grep -rqE --include='*_test.sh' --include='*_test.cpp' --include='*_test.py' \
    --exclude-dir=package --exclude-dir=support -e "$1" "$E2E_SRC/tests"
}

# man_section NAME: the lines of a section of the manual page's source.
man_section() { awk -v name="# $1" '/^# / { inside = $0 == name; next } inside' "$MANPAGE"; }
# A case that needs no cluster.
doc_case() {
  E2E_CASE=$1
  E2E_CASES=$((E2E_CASES + 1))
  echo "--- $E2E_CASE"
}

doc_case "every setting the manual page names is exercised by a test"
settings=$(man_section ENVIRONMENT | grep -oE '\b(TUVO|PG)[A-Z_]*[A-Z]\b|\b(HXHOME|JAVA_HOME)\b' | sort -u)
all_named=$(grep -oE '\b(TUVO|PG)[A-Z_]*[A-Z]\b' "$MANPAGE" | grep -vx 'TUVO' | sort -u)
[ -n "$settings" ] || e2e_fail "no setting found under ENVIRONMENT in $MANPAGE"
for name in $all_named; do
  grep -qx -- "$name" <<<"$settings" || e2e_fail "$name is named in the manual page but not described under ENVIRONMENT"
done
for name in $settings; do
  exercised "\\b$name\\b" || grep -qw -- "$name" "$EXAMPLES"/*.cmd ||
    e2e_fail "no test exercises $name, which the manual page names"
done

doc_case "every exit status the manual page names is exercised by a test"
statuses=$(man_section "EXIT STATUS" | grep -oE '^\*[0-9]+\*$' | tr -d '*')
[ -n "$statuses" ] || e2e_fail "no exit status found under EXIT STATUS in $MANPAGE"
scene_statuses=$(awk -F'|' '{ gsub(/ /, "", $3); print $3 }' <<<"$SCENES" | sort -u)
for s in $statuses; do
  grep -qx -- "$s" <<<"$scene_statuses" || exercised "expect_status $s\\b|EXPECT_EQ\\([^,]*status, $s\\)" ||
    e2e_fail "no test ends with exit status $s, which the manual page names"
done
# A run ended by a signal: the shell's 128 plus its number.
exercised 'expect_status 1(29|3[0-9]|4[0-3])\b' || e2e_fail "no test ends a run by a signal"

doc_case "every example has a scene, and every scene an example"
[ -e "$EXAMPLES/1.cmd" ] || e2e_fail "no \$ example found in $README or $MANPAGE"
for f in "$EXAMPLES"/*.cmd; do
  [ -e "$f" ] || continue
  scene_of "$(cat "$f")" >/dev/null || e2e_fail "$(cat "${f%.cmd}.where"): no scene for [\$ $(cat "$f")]; add one to SCENES in $0"
done
while IFS= read -r line; do
  c=${line%%|*}
  c=${c%"${c##*[! ]}"}
  grep -qxF -- "$c" "$EXAMPLES"/*.cmd 2>/dev/null || e2e_fail "the scene [$c] has no example in the documentation"
done <<<"$SCENES"

# --- Settings that libpq reads itself, which only the manual page states.

# libpq_cases: PGPASSFILE and PGCONNECT_TIMEOUT reach libpq.
libpq_cases() {
  local hba=$E2E_CLUSTER/pg/data/pg_hba.conf passfile=$E2E_WORK/pgpass
  local connect_failed="ERROR: Could not connect to HXDB."
  local status_ok="Checking status of TUVO servers on coordinator host, standby coordinator host, and 3 segment hosts...
TUVO is running on 5 out of 5 hosts
"
  e2e_case "PGPASSFILE: the password for a role that must give one"
  tc psql -q -c "CREATE ROLE docs LOGIN SUPERUSER PASSWORD 'from-the-file'" >/dev/null
  cp "$hba" "$hba.orig"
  { echo "host all docs samenet scram-sha-256"; cat "$hba.orig"; } >"$hba"
  tc psql -q -c 'SELECT pg_reload_conf()' >/dev/null
  printf '*:*:postgres:docs:from-the-file\n' >"$passfile"
  chmod 0600 "$passfile"
  tuvo_run "TUVO_HOME=$TUVO_HOME" "TUVO_BASE=$TUVO_BASE" PGUSER=docs "PGPASSFILE=$passfile" -- cluster status
  expect_status 0
  expect_stdout "$status_ok"
  tuvo_run "TUVO_HOME=$TUVO_HOME" "TUVO_BASE=$TUVO_BASE" PGUSER=docs "PGPASSFILE=$E2E_WORK/no-such-file" -- cluster status
  expect_status 1
  expect_line "without the file" "$E2E_OUT/stderr" "$connect_failed"
  grep -q 'no password supplied' "$E2E_OUT/stderr" || e2e_fail "no 'no password supplied' from libpq in: $(cat "$E2E_OUT/stderr")"
  expect_no_line "the password" "$E2E_OUT/stderr" from-the-file
  expect_no_line "the password in the log" "$(logfile)" from-the-file
  mv "$hba.orig" "$hba"
  tc psql -q -c 'SELECT pg_reload_conf()' >/dev/null

  e2e_case "PGCONNECT_TIMEOUT: a database port that accepts and never answers"
  tc mute-sshd sdw3
  # Without the variable this would wait until the 60 s bound of tuvo_run.
  tuvo_run "TUVO_HOME=$TUVO_HOME" "TUVO_BASE=$TUVO_BASE" PGHOST=sdw3 PGPORT=22 PGCONNECT_TIMEOUT=2 -- cluster status
  tc speak-sshd sdw3
  expect_status 1
  expect_line "the connection" "$E2E_OUT/stderr" "$connect_failed"
  grep -q 'timeout expired' "$E2E_OUT/stderr" || e2e_fail "no 'timeout expired' from libpq in: $(cat "$E2E_OUT/stderr")"
}

# --- Running the examples, one cluster per layout.

# run_example N: sets its scene, runs it, compares.
run_example() {
  local n=$1 example where scene status setup word
  local -a words vars=() args=()
  example=$(cat "$EXAMPLES/$n.cmd")
  where=$(cat "$EXAMPLES/$n.where")
  e2e_case "$where: \$ $example"
  scene=$(scene_of "$example")
  IFS='|' read -r _ status setup <<<"$scene"
  status=${status// /}
  local plain='[^-A-Za-z0-9_=./:,@+% ]'
  if [[ $example =~ $plain ]]; then
    e2e_fail "the command line holds shell syntax the test does not run; keep to NAME=VALUE words, tuvo and plain words"
    return
  fi
  read -ra words <<<"$example"
  for word in "${words[@]}"; do
    if [ ${#args[@]} -eq 0 ] && [[ $word =~ ^[A-Z_][A-Z0-9_]*= ]]; then vars+=("$word"); else args+=("$word"); fi
  done
  if [ "${args[0]:-}" != tuvo ]; then
    e2e_fail "the command is not tuvo"
    return
  fi
  SCENE_ENV=("TUVO_HOME=$TUVO_HOME" "TUVO_BASE=$TUVO_BASE")
  SCENE_INPUT=""
  SCENE_UNDO=""
  empty_log
  eval "$setup"
  tuvo_words "${SCENE_ENV[@]}" "${vars[@]}" -- "${args[@]:1}"
  STATUS=0
  printf '%s' "$SCENE_INPUT" | bash "$TC" coord "$E2E_CLUSTER" "${TUVO_WORDS[@]}" >"$E2E_OUT/raw" 2>&1 || STATUS=$?
  eval "$SCENE_UNDO"
  normalise <"$E2E_OUT/raw" >"$E2E_OUT/output"
  expect_status "$status"
  normalise <"$EXAMPLES/$n.out" >"$E2E_OUT/expected"
  if ! cmp -s "$E2E_OUT/expected" "$E2E_OUT/output"; then
    cp "$E2E_OUT/output" "$EXAMPLES/$n.printed"
    e2e_fail "the output differs from the example (--- documented, +++ printed; all of it in $EXAMPLES/$n.printed)"
    diff -u "$E2E_OUT/expected" "$E2E_OUT/output" | sed '1,2d' | cat -A | head -n 40 >&2
  fi
}

layouts=$(awk -F'|' '{ gsub(/^ +| +$/, "", $2); print $2 }' <<<"$SCENES" | awk '!seen[$0]++')
while read -r layout nseg; do
  E2E_CLUSTER=$E2E_WORK/cluster-$layout-$nseg
  e2e_up "$layout" "$nseg"
  for f in "$EXAMPLES"/*.cmd; do
    [ -e "$f" ] || continue
    scene=$(scene_of "$(cat "$f")") || continue
    IFS='|' read -r l _ <<<"$scene"
    read -r l1 l2 <<<"$l"
    [ "$l1 $l2" = "$layout $nseg" ] || continue
    n=$(basename "$f" .cmd)
    run_example "$n"
  done
  [ "$layout $nseg" != "standby-alone 3" ] || libpq_cases
  e2e_cleanup
done <<<"$layouts"

e2e_finish
