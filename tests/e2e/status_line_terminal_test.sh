#!/usr/bin/env bash
# The live status line as a person meets it, in a real terminal emulator
# (tmux): at widths of 0, 1, 20, 40 and 80 columns, with long and
# multibyte host names, narrowed while it is shown, in the background (also
# under stty tostop), and with the terminal's output stopped (Ctrl-S). What
# stays on the screen (tmux capture-pane) must be exactly what a terminal
# without the line shows; every frame the terminal got fits one column
# short of its width, cut between whole characters.
set -uo pipefail
source "$(dirname "$0")/lib.sh"
e2e_init "$@"
command -v tmux >/dev/null || { echo "SKIP: no tmux"; exit "$E2E_SKIP"; }
e2e_up standby-alone 2

ENV=("TUVO_HOME=$TUVO_HOME" "TUVO_BASE=$TUVO_BASE")
# How long a hanging host is given: long enough for the others to answer,
# and for a frame to be seen, on a busy, small machine.
LIMIT=4
JAPANESE="日本語のホスト名"
LONG="a-host-whose-name-is-far-longer-than-most-terminals-are-wide-$(printf 'x%.0s' {1..40})"

# A server of its own for each pane: a server told to end may still take
# a moment to go.
PANES=0
tm() { tmux -L "tuvo-e2e-status-line-$$-$PANES" -f /dev/null "$@"; }
trap 'tm kill-server 2>/dev/null; rm -f "${TMUX_TMPDIR:-/tmp}/tmux-$(id -u)/tuvo-e2e-status-line-$$-"*; e2e_cleanup' EXIT

# Two more catalogue hosts, which the coordinator reaches at sdw1's
# address, so that they hang with it: one with a multibyte name, one with
# a name longer than the terminal.
sdw1_ip=$(awk '$2 == "sdw1" { print $1 }' "$(hostfile cdw etc/hosts)")
printf '%s %s\n%s %s\n' "$sdw1_ip" "$JAPANESE" "$sdw1_ip" "$LONG" >> "$(hostfile cdw etc/hosts)"
tc psql -q -v ON_ERROR_STOP=1 -c "INSERT INTO hx.hx_segment_configuration VALUES
  (20, 10, 'p', 'p', 's', 'u', 6100, '$JAPANESE', 'x', '/data/x'),
  (21, 11, 'p', 'p', 's', 'u', 6101, '$LONG', 'x', '/data/x');" >/dev/null ||
  { echo "FAIL: could not insert the rows" >&2; exit 1; }
# Every host key known first, so that ssh's first-contact line is not part
# of the outputs below.
tuvo_run "${ENV[@]}" -- cluster status
[ "$STATUS" = 0 ] || { echo "FAIL: the first run failed: $(cat "$E2E_OUT/stderr")" >&2; exit 1; }

RAW=$E2E_OUT/raw
RUN=$E2E_OUT/run.sh

# pane WIDTH: a fresh terminal of WIDTH columns running an interactive
# shell, everything it shows recorded in $RAW.
pane() {
  tm kill-server 2>/dev/null
  PANES=$((PANES + 1))
  : > "$RAW"
  tm new-session -d -x "$1" -y 80 -s t env -i PATH="$PATH" HOME="$E2E_DECOY_HOME" TERM=screen PS1='$ ' \
    bash --norc --noprofile -i
  tm pipe-pane -t t -o "cat >> $(printf %q "$RAW")"
}

# write_run TERM: $RUN runs tuvo cluster status on the coordinator, with
# the hanging hosts' limit and TERM.
# Without timeout(1) around it: the pane's shell alone is its job, as a
# person's shell runs it; the pane is ended at the latest with its server.
write_run() {
  local -a words=("${E2E_CLEAN_ENV[@]}" "${ENV[@]}" "TUVO_HOST_TIMEOUT=$LIMIT" "TERM=$1" "$TUVO_BIN" cluster status)
  printf 'exec bash %q coord %q' "$TC" "$E2E_CLUSTER" > "$RUN"
  printf ' %q' "${words[@]}" >> "$RUN"
}

type_line() { tm send-keys -t t -l "$1"; tm send-keys -t t Enter; }

# screen: what the terminal shows and keeps above, from the row after the
# line ==start== that the shell prints before it runs tuvo, without the
# empty rows and the shell's prompt at the bottom.
screen() {
  tm capture-pane -p -S - -t t |
    awk '$0 == "==start==" { n = 0; next } { row[++n] = $0 }
         END { while (n > 0 && row[n] ~ /^(\$ ?)?$/) n--; for (i = 1; i <= n; i++) print row[i] }'
}

# wait_for PATTERN [SECONDS]: until a row of the screen matches.
wait_for() {
  local i
  for ((i = 0; i < ${2:-60} * 10; i++)); do
    screen | grep -qE -- "$1" && return 0
    sleep 0.1
  done
  e2e_fail "the screen never showed [$1]: $(screen | tail -n 5)"
  return 1
}

# wait_for_frame: until the terminal got a status line.
wait_for_frame() {
  local i
  for ((i = 0; i < 300; i++)); do
    grep -aq ' done, ' "$RAW" && return 0
    sleep 0.1
  done
  e2e_fail "no status line was drawn"
  return 1
}

# start_in_pane WIDTH TERM [BEFORE [AFTER]]: a fresh pane's shell runs
# tuvo (in its foreground unless AFTER says otherwise) on a cleared screen,
# with sdw1 hanging, then prints its status; finish_in_pane waits for that
# and leaves the screen in $E2E_OUT/screen.
start_in_pane() {
  tc reset
  tc hang sdw1
  pane "$1"
  write_run "$2"
  type_line "printf '\\33[H\\33[2J'; ${3:-}echo ==start==; bash $(printf %q "$RUN")${4:-}; echo \"status \$?\""
}
finish_in_pane() {
  wait_for '^status [0-9]+$' && screen > "$E2E_OUT/screen" && cp "$E2E_OUT/screen" "$E2E_OUT/screen.$E2E_CASES"
}

# reference WIDTH: the screen of the same run on a terminal that does not
# redraw (TERM=dumb), in $E2E_OUT/reference.WIDTH.
reference() {
  start_in_pane "$1" dumb
  finish_in_pane
  cp "$E2E_OUT/screen" "$E2E_OUT/reference.$1"
  grep -q '^status 1$' "$E2E_OUT/reference.$1" || e2e_fail "the reference run at $1 columns: $(tail -n 3 "$E2E_OUT/reference.$1")"
  grep -aq ' done, ' "$RAW" && e2e_fail "a status line on a dumb terminal"
}

expect_screen_as_without_line() { # WIDTH
  cmp -s "$E2E_OUT/screen" "$E2E_OUT/reference.$1" || {
    e2e_fail "the screen differs from a terminal without the line"
    diff -u "$E2E_OUT/reference.$1" "$E2E_OUT/screen" | head -n 30 >&2
  }
}

# check_frames COLUMNS [NAME]: every frame the terminal got is whole UTF-8
# and takes at most COLUMNS - 1 columns; with NAME, some frame names it.
check_frames() {
  local verdict
  verdict=$(python3 - "$RAW" "$1" "${2:-}" <<'PY'
import re, sys, unicodedata
raw, columns, name = open(sys.argv[1], "rb").read(), int(sys.argv[2]), sys.argv[3]
frames = [f for f in re.findall(rb"\r([^\r\x1b]*)\x1b\[J\r", raw) if b" done, " in f or b"/" in f]
if not frames:
    sys.exit("no frames")
named = False
for f in frames:
    try:
        text = f.decode("utf-8")
    except UnicodeDecodeError:
        sys.exit("a frame cut inside a character: %r" % f)
    width = sum(2 if unicodedata.east_asian_width(c) in "WF" else 1 for c in text)
    if width > columns - 1:
        sys.exit("a frame of %d columns on %d: %s" % (width, columns, text))
    named = named or (name != "" and name in text)
if name and not named:
    sys.exit("no frame names %s" % name)
PY
  ) || e2e_fail "frames: $verdict"
}

for width in 20 40 80; do
  reference "$width"
done

for width in 0 1; do
  e2e_case "a terminal that tells a width of $width: no line at all"
  start_in_pane 80 xterm-256color "stty cols $width; "
  sleep 2
  finish_in_pane
  expect_screen_as_without_line 80
  grep -aq ' done, ' "$RAW" && e2e_fail "a status line was drawn"
done

for width in 20 40 80; do
  e2e_case "$width columns, long and multibyte host names: each frame fits, the screen is as without it"
  start_in_pane "$width" xterm-256color
  wait_for_frame
  finish_in_pane
  expect_screen_as_without_line "$width"
  if [ "$width" = 80 ]; then check_frames "$width" "$JAPANESE"; else check_frames "$width"; fi
done

e2e_case "narrowed from 100 to 20 columns while the line is shown: no other output is erased"
start_in_pane 100 xterm-256color
wait_for_frame
tm resize-window -t t -x 20
finish_in_pane
# Every row of the usual output is there, in order; what else is there
# can only be rows of the re-wrapped line.
python3 - "$E2E_OUT/reference.20" "$E2E_OUT/screen" "$RAW" <<'PY' || e2e_fail "after the resize: $(cat "$E2E_OUT/resize.verdict")"
import re, sys
want = open(sys.argv[1], encoding="utf-8").read().split("\n")
got = open(sys.argv[2], encoding="utf-8").read().split("\n")
raw = open(sys.argv[3], "rb").read().decode("utf-8", "replace")
frames = [f for f in re.findall(r"\r([^\r\x1b]*)\x1b\[J\r", raw) if " done, " in f]
extra, i = [], 0
for row in got:
    if i < len(want) and row == want[i]:
        i += 1
    else:
        extra.append(row)
bad = [r for r in extra if not any(r.rstrip() in f for f in frames)]
verdict = ""
if i < len(want):
    verdict = "lost: %r" % want[i]
elif bad:
    verdict = "rows that are no part of the line: %r" % bad
open(sys.argv[2].replace("screen", "resize.verdict"), "w").write(verdict)
sys.exit(1 if verdict else 0)
PY

# tuvo_pid: the tuvo the pane's shell runs, if any.
tuvo_pid() {
  local pid
  pid=$(tm display -p -t t '#{pane_pid}')
  while pid=$(pgrep -P "$pid" | head -n 1) && [ -n "$pid" ]; do
    [ "$(cat "/proc/$pid/comm" 2>/dev/null)" = tuvo ] && { echo "$pid"; return 0; }
  done
  return 1
}

# wait_for_hosts_ended: until tuvo has started and runs no ssh to a host
# any more (the hanging ones ended at their limit); fails after a minute.
wait_for_hosts_ended() {
  local i pid=""
  for ((i = 0; i < 600; i++)); do
    pid=$(tuvo_pid) && ! pgrep -x -P "$pid" ssh >/dev/null && return 0
    sleep 0.1
  done
  e2e_fail "the host commands were not ended at their limit (tuvo ${pid:-not found})"
  return 1
}

e2e_case "in the background: no line, and the run ends"
# Disowned, so that the shell does not tell when it is done; its note of
# the job started ("[1] PID") aside.
start_in_pane 80 xterm-256color "" " & job=\$!; disown; while kill -0 \$job 2>/dev/null; do sleep 0.1; done"
finish_in_pane
# The status shown is the waiting loop's, not tuvo's.
grep -Ev '^\[1\] [0-9]+$' "$E2E_OUT/screen" | sed '$s/^status 0$/status 1/' > "$E2E_OUT/screen.job" &&
  mv "$E2E_OUT/screen.job" "$E2E_OUT/screen"
expect_screen_as_without_line 80
grep -aq ' done, ' "$RAW" && e2e_fail "a status line was drawn in the background"

# Its standard output to a file, as one runs a job in the background; the
# reports on standard error stop it, once the run is over.
e2e_case "in the background under stty tostop: the run ends on time, stopped only to write its report"
start_in_pane 80 xterm-256color "stty tostop; " " >/dev/null & wait \$!; echo \"waited \$?\""
if wait_for '^waited [0-9]+$'; then
  pid=$(tuvo_pid) || e2e_fail "tuvo is gone before its report"
  [ -n "$pid" ] && pgrep -x -P "$pid" ssh >/dev/null && e2e_fail "stopped with host commands still running"
  [ -n "$pid" ] && expect_eq "tuvo's state when the shell's wait returned" T "$(awk '{ print $3 }' "/proc/$pid/stat")"
  type_line 'fg; echo "ended $?"; stty -tostop'
  wait_for '^ended [0-9]+$' && screen > "$E2E_OUT/screen"
  expect_line "the screen" "$E2E_OUT/screen" "sdw1 ==> timed out after $LIMIT s; its command may still be running there"
  expect_line "the screen" "$E2E_OUT/screen" "ended 1"
fi
grep -aq ' done, ' "$RAW" && e2e_fail "a status line was drawn in the background"

e2e_case "output stopped (Ctrl-S): the hanging hosts are still ended at their limit, and the line leaves no trace"
start_in_pane 80 xterm-256color
wait_for_frame
tm send-keys -t t C-s
wait_for_hosts_ended
# Still stopped: the end of the run waits to erase the line.
grep -q '^status' <(screen) && e2e_fail "the run wrote through stopped output"
tm send-keys -t t C-q
finish_in_pane
expect_screen_as_without_line 80

e2e_finish
