#!/usr/bin/env bash
# The timed runs of the scale benchmark, inside the coordinator's
# namespaces as root; started by scale_bench.sh, which reads what it leaves.
#
#   scale_measure.sh WORK TUVO NHOSTS REPS FANOUT TOOLS MODE [BASELINE [SECONDS]]
#
# WORK holds the host list (hosts, one a line, coordinator first) and gets
# results: one line per run, "TOOL ROUND RUNNER_PID PID SECONDS STATUS OK".
# TOOLS is a space-separated list of the labels below; MODE is "plain",
# "sharing" (TOOLS are ignored: each round a run without connection sharing,
# one that starts the shared connections and one that reuses them) or
# "latency" (the plain runs, and the round trip to the hosts measured idle
# and under load into WORK/rtt.idle and WORK/rtt.load) or "memory" (no
# timed runs: each round a run of each of TOOLS, then the two runs with
# connection sharing, each with its whole process tree's memory sampled
# into WORK/memory, "TOOL ROUND PEAK_RSS_KB PEAK_PRIVATE_KB PROCESSES SSH")
# or "timeout" (the plain runs with a limit of SECONDS, every segment host
# hung: no warm-up, the host keys are known from an earlier plain run) or
# "interrupt" (each round a run of each of TOOLS, tuvo only, that gets
# SIGINT SECONDS after its start, into WORK/interrupts, "TOOL ROUND
# BEFORE AFTER STARTED NOT_STARTED SECONDS": how many host commands had
# started by the signal and after it (on_pty.py -i), how many in all and
# how many never, by the run's entries), and into WORK/starts "TOOL ROUND
# HALF NINE_TENTHS ALL SEEN": the seconds after the start by which half,
# nine tenths and all of the host commands had started (a SIGINT after the
# run's end measures only that).
# A peer's label may end in -fN for a fan-out of N (pdsh-f64).
set -euo pipefail
here=$(dirname "$(readlink -f "${BASH_SOURCE[0]}")")
work=$1 tuvo=$2 nhosts=$3 reps=$4 fanout=$5 mode=$7 baseline=${8:-} seconds=${9:-}
read -ra tools <<< "$6"
hostfile=$work/hosts
hostlist=$(paste -sd, "$hostfile")
results=$work/results
control='TUVO_BASE=/opt/tuvo/base /opt/tuvo/home/bin/tuvo status'
policy=StrictHostKeyChecking=accept-new
limit=60
[ "$mode" != timeout ] || limit=$seconds
ssh_config=$(getent passwd 0 | cut -d: -f6)/.ssh/config
# Inside the cluster root's home is the cluster's own; never write the
# machine's ssh settings.
case $ssh_config in
  /root/*) echo "scale_measure.sh: root's home here is /root, not the cluster's; refusing" >&2; exit 125 ;;
esac

# tool_words LABEL: the command line of LABEL in $words; every tool has a
# time limit of "$limit" seconds per host, and stderr on a terminal.
tool_words() {
  local tv=(env TUVO_HOME=/opt/tuvo/home TUVO_BASE=/opt/tuvo/base TUVO_HOST_TIMEOUT="$limit")
  argv0=""
  case $1 in
    tuvo | tuvo-first | tuvo-again) words=("${tv[@]}" "$tuvo" cluster status) ;;
    tuvo-f64)      words=("${tv[@]}" TUVO_FANOUT=64 "$tuvo" cluster status) ;;
    tuvo-baseline) words=("${tv[@]}" "${baseline:?no --baseline binary}" cluster status) ;;
    # pdsh.bin itself, as Debian's pdsh wrapper script starts it.
    pdsh)          argv0=pdsh words=(/usr/bin/pdsh.bin -R ssh -l root -u "$limit" -f "$fanout" -w "^$hostfile" "$control") ;;
    pdsh-default)  argv0=pdsh words=(/usr/bin/pdsh.bin -R ssh -l root -u "$limit" -w "^$hostfile" "$control") ;;
    pssh)          words=(parallel-ssh -t "$limit" -p "$fanout" -l root -O "$policy" -h "$hostfile" "$control") ;;
    pssh-default)  words=(parallel-ssh -t "$limit" -l root -O "$policy" -h "$hostfile" "$control") ;;
    clush)         words=(clush -u "$limit" -f "$fanout" -l root -o "-o$policy" -w "$hostlist" "$control") ;;
    clush-default) words=(clush -u "$limit" -l root -o "-o$policy" -w "$hostlist" "$control") ;;
    pdsh-f[0-9]*)  argv0=pdsh words=(/usr/bin/pdsh.bin -R ssh -l root -u "$limit" -f "${1#pdsh-f}" -w "^$hostfile" "$control") ;;
    pssh-f[0-9]*)  words=(parallel-ssh -t "$limit" -p "${1#pssh-f}" -l root -O "$policy" -h "$hostfile" "$control") ;;
    clush-f[0-9]*) words=(clush -u "$limit" -f "${1#clush-f}" -l root -o "-o$policy" -w "$hostlist" "$control") ;;
    *) echo "scale_measure.sh: unknown tool $1" >&2; exit 2 ;;
  esac
}

# run_tool LABEL ROUND: one run, appended to $results.
run_tool() {
  local label=$1 out=$work/out.$1 ok=1 runner pid took status
  local -a words
  local argv0
  tool_words "$label"
  local interrupt=()
  [ "$mode" != interrupt ] || interrupt=(-i "$seconds")
  rm -f "$work/info.interrupt"
  PDSH_SSH_ARGS_APPEND="-o $policy" python3 "$here/on_pty.py" ${argv0:+-a "$argv0"} "${interrupt[@]}" "$work/info" \
    "$out" "$out.err" -- "${words[@]}"
  read -r runner pid took status < "$work/info"
  case $mode:$label in
    timeout:tuvo*)
      grep -qxF "ERROR: TUVO is not running on $((nhosts - 1)) out of $nhosts hosts" "$out" || ok=0 ;;
    timeout:*) ;;  # every peer fails the hung hosts
    interrupt:*)
      local not_started
      not_started=$(grep -c "before its command was started" "$out.err" || true)
      echo "$label $2 $(cat "$work/info.interrupt") $((nhosts - not_started)) $not_started $took" >> "$work/interrupts"
      # When half, nine tenths and all of the hosts' commands had started.
      awk -v n="$nhosts" -v l="$label $2" '{ t[NR] = $1 }
        END { h = int((n + 1) / 2); g = int((9 * n + 9) / 10)
              printf "%s %s %s %s %d\n", l, (NR >= h ? t[h] : "-"), (NR >= g ? t[g] : "-"), (NR >= n ? t[n] : "-"), NR }' \
        "$work/info.starts" >> "$work/starts"
      ;;
    *:tuvo*)
      [ "$status" = 0 ] || ok=0
      grep -qxF "TUVO is running on $nhosts out of $nhosts hosts" "$out" || ok=0 ;;
    *) [ "$status" = 0 ] || ok=0 ;;
  esac
  echo "$label $2 $runner $pid $took $status $ok" >> "$results"
  [ "$mode" != timeout ] || end_hung
}

# end_hung: ends the hung host commands a timed-out run left on the hosts
# (each host's stand-in and its child, by the pids it wrote): a thousand of
# them a run would soon use up the machine's process numbers.
end_hung() {
  local f p
  for f in ${HANG_PIDS_GLOB:?}; do
    [ -f "$f" ] || continue
    while read -r p; do kill -KILL "$p" 2>/dev/null || true; done < "$f"
    rm -f "$f"
  done
}

# run_memory LABEL ROUND [TEXT]: one run of LABEL as run_tool does, with
# the memory of its whole process tree sampled (tree_memory.py; with TEXT,
# the ssh processes whose command line holds it count too).
run_memory() {
  local label=$1 out=$work/out.$1
  local -a words
  local argv0
  tool_words "$label"
  printf '%s %s ' "$label" "$2" >> "$work/memory"
  PDSH_SSH_ARGS_APPEND="-o $policy" python3 "$here/tree_memory.py" "$work/memory" ${3:+--also "$3"} -- \
    python3 "$here/on_pty.py" ${argv0:+-a "$argv0"} "$work/info" "$out" "$out.err" -- "${words[@]}" || true
}

# Connection sharing through OpenSSH's own multiplexing, configured in the
# coordinator's private root home. The sockets live in the host's private
# /run: a socket path has room for about 100 bytes only.
sharing_on() {
  mkdir -p /run/tuvo-ssh "$(dirname "$ssh_config")"
  printf '%s\n' "Host *" "    ControlMaster auto" "    ControlPath /run/tuvo-ssh/%C" "    ControlPersist 300" > "$ssh_config"
}
sharing_off() {
  local h
  [ -f "$ssh_config" ] || return 0
  while read -r h; do ssh -O exit "$h" </dev/null >/dev/null 2>&1 & done < "$hostfile"
  wait
  rm -f "$ssh_config"
}

# rtt OUT SECONDS: round trips (TCP connects to port 22, one round trip
# each) to every host but the coordinator in turn, for SECONDS, into OUT.
rtt() {
  tail -n +2 "$hostfile" | python3 -c '
import socket, sys, time
hosts = sys.stdin.read().split()
end, ms = time.monotonic() + float(sys.argv[2]), []
while time.monotonic() < end:
    for h in hosts:
        t = time.monotonic()
        socket.create_connection((h, 22), timeout=5).close()
        ms.append((time.monotonic() - t) * 1000)
open(sys.argv[1], "w").write("".join("%.2f\n" % m for m in ms))
' "$1" "$2"
}

: > "$results"
case $mode in
  sharing)
    sharing_off
    for label in tuvo tuvo-first tuvo-again; do  # warm-up: host keys, caches
      [ $label != tuvo-first ] || sharing_on
      run_tool $label 0
    done
    sharing_off
    : > "$results"
    for ((r = 1; r <= reps; r++)); do
      run_tool tuvo "$r"
      sharing_on
      run_tool tuvo-first "$r"
      run_tool tuvo-again "$r"
      sharing_off
    done
    ;;
  memory)
    for k in "${tools[@]}"; do run_tool "$k" 0; done  # warm-up: host keys, caches
    : > "$results"
    : > "$work/memory"
    for ((r = 1; r <= reps; r++)); do
      for k in "${tools[@]}"; do run_memory "$k" "$r"; done
      sharing_off
      sharing_on
      run_memory tuvo-first "$r" /run/tuvo-ssh/
      run_memory tuvo-again "$r" /run/tuvo-ssh/
      sharing_off
    done
    ;;
  timeout | interrupt)
    : > "$work/interrupts"
    : > "$work/starts"
    for ((r = 1; r <= reps; r++)); do
      for ((i = 0; i < ${#tools[@]}; i++)); do
        run_tool "${tools[(i + r) % ${#tools[@]}]}" "$r"
      done
    done
    ;;
  plain | latency)
    for k in "${tools[@]}"; do run_tool "$k" 0; done  # warm-up: host keys, caches
    if [ "$mode" = latency ]; then
      rtt "$work/rtt.idle" 5
      rtt "$work/rtt.load" 8 &
      rtt_job=$!
      for k in "${tools[@]}"; do run_tool "$k" 0; done
      wait "$rtt_job"
    fi
    : > "$results"
    for ((r = 1; r <= reps; r++)); do
      for ((i = 0; i < ${#tools[@]}; i++)); do
        run_tool "${tools[(i + r) % ${#tools[@]}]}" "$r"
      done
    done
    ;;
esac
