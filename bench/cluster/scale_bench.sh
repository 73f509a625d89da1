#!/usr/bin/env bash
# Scale benchmark: `tuvo cluster status` beside pdsh, parallel-ssh and clush
# running the same control command on the same hosts of the namespace test
# cluster. Nothing is asserted; it prints markdown tables: median wall time,
# and the own CPU time and peak resident set of each tool's own process.
#
# Usage: bench/cluster/scale_bench.sh [OPTIONS] [TUVO_BINARY]
#   --reps N       timed rounds (default 7), after one warm-up round
#   --sizes LIST   segment host counts (default "100 500"; at most 1000)
#   --tools LIST   of tuvo tuvo-f64 pdsh pssh clush pdsh-default
#                  pssh-default clush-default (default: the first five),
#                  and pdsh-fN, pssh-fN, clush-fN for a fan-out of N
#   --fanout F     the peers' fan-out in the rows without -default (512)
#   --baseline BIN another tuvo binary (named tuvo too, for the kernel's
#                  records), run as the tool tuvo-baseline in the same
#                  rounds: before and after a change, under the same load
#   --delay MS     delay every segment host's link by MS each way, and
#                  measure the round trip idle and under load
#   --sharing      runs of tuvo without, then with OpenSSH connection
#                  sharing: a first run, and a second that reuses it
#   --memory       no timed rounds: the memory of each run's whole process
#                  tree (tuvo or a peer and every ssh it starts), with
#                  TOOLS, then tuvo with connection sharing
#   --timeout S    then, on the same cluster, every segment host hung
#                  (testcluster.sh hang) and a limit of S seconds: tuvo
#                  (and the baseline) beside pdsh -u, parallel-ssh -t and
#                  clush -u with that limit
#   --interrupt S  then, on the same cluster, runs of tuvo (and the
#                  baseline) that get SIGINT S seconds after their start:
#                  how many host commands started after the signal, and
#                  when half and nine tenths of them had started (an S
#                  longer than a run measures only that)
#   --profile      also record tuvo's own process with perf, five runs
#   --keep DIR     keep the raw figures and profiles in DIR
#   TUVO_BINARY    default build/ci/tuvo, then build/dev/tuvo
# Needs root (namespaces), and pdsh, pssh, clustershell, python3; vde-switch
# and vde-wirefilter for --delay, perf for --profile.
#
# Method. For each size a cluster comes up (coordinator cdw plus segment
# hosts sdw1..N, no standby, no reload endpoints) and every tool runs inside
# the coordinator's namespaces as root, with standard error on a fresh
# pseudo-terminal (tuvo draws its progress line there) and a time limit of
# 60 s per host (TUVO_HOST_TIMEOUT, pdsh -u, parallel-ssh -t, clush -u).
# tuvo reads the hosts from the catalogue and runs the coordinator's command
# locally; the other tools get the same host names and reach every one of
# them over ssh, running exactly the command tuvo builds for each host. A
# warm-up round leaves every host key known; then the tools take turns, a
# different one first in each round. Wall time is from the tool's start to
# the end of its own process (scale_measure.sh, on_pty.py). Own CPU time and
# peak resident set are the kernel's taskstats record of the tool's own
# process at its exit (exit_stats.py): the time the scheduler ran its
# threads, to the nanosecond and to the end of its exit, and its memory
# high-water mark; its children (ssh and the rest) are processes of their
# own and not counted.
set -euo pipefail
self=$(readlink -f "${BASH_SOURCE[0]}")
here=$(dirname "$self")
root=$(cd "$here/../.." && pwd)
tc="$root/tests/e2e/testcluster.sh"
base_env=(PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 TERM=xterm)

reps=7 sizes="100 500" tools="tuvo tuvo-f64 pdsh pssh clush" fanout=512 delay="" mode=plain profile=0 keep="" baseline=""
timeout="" interrupt=""
while [ $# -gt 0 ]; do
  case $1 in
    --reps) reps=$2; shift 2 ;;
    --sizes) sizes=$2; shift 2 ;;
    --tools) tools=$2; shift 2 ;;
    --fanout) fanout=$2; shift 2 ;;
    --delay) delay=$2; mode=latency; shift 2 ;;
    --sharing) mode=sharing; tools="tuvo tuvo-first tuvo-again"; shift ;;
    --memory) mode=memory; shift ;;
    --timeout) timeout=$2; shift 2 ;;
    --interrupt) interrupt=$2; shift 2 ;;
    --profile) profile=1; shift ;;
    --keep) keep=$2; shift 2 ;;
    --baseline) baseline=$(readlink -f "$2"); shift 2 ;;
    -*) sed -n '/^# Usage:/,/^# Needs/p' "$self" | sed '$d; s/^# \{0,1\}//' >&2; exit 2 ;;
    *) break ;;
  esac
done
tuvo=${1:-}

if [ "$(id -u)" -ne 0 ]; then
  echo "scale_bench.sh: needs root: the test cluster is built from Linux namespaces" >&2
  exit 1
fi
missing=""
for tool in pdsh parallel-ssh clush python3; do command -v "$tool" >/dev/null || missing+=" $tool"; done
[ -z "$delay" ] || command -v wirefilter >/dev/null || missing+=" wirefilter"
[ "$profile" = 0 ] || command -v perf >/dev/null || missing+=" perf"
if [ -n "$missing" ]; then
  echo "scale_bench.sh: missing:$missing; run: bash scripts/install-deps.sh" >&2
  exit 1
fi
if [ -z "$tuvo" ]; then
  for tuvo in "$root/build/ci/tuvo" "$root/build/dev/tuvo"; do [ ! -x "$tuvo" ] || break; done
  if [ ! -x "$tuvo" ]; then
    echo "== Building tuvo" >&2
    (cd "$root" && cmake --preset dev >/dev/null && cmake --build --preset dev --target tuvo >/dev/null)
  fi
fi
tuvo=$(readlink -f "$tuvo")
[ -x "$tuvo" ] || { echo "scale_bench.sh: no tuvo binary at $tuvo" >&2; exit 1; }

dir="" collector=""
data=${keep:-$(mktemp -d /tmp/tuvo-scale-data.XXXXXX)}
mkdir -p "$data"
cleanup() {
  if [ -n "${sampler:-}" ]; then kill "$sampler" 2>/dev/null || true; wait "$sampler" 2>/dev/null || true; fi
  if [ -n "$dir" ]; then
    bash "$tc" down "$dir" || true
    rm -rf "$dir"
  fi
  if [ -n "$collector" ]; then kill -TERM "$collector" 2>/dev/null || true; wait "$collector" 2>/dev/null || true; fi
  [ -n "$keep" ] || rm -rf "$data"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# The kernel's exit records of the tools' own processes, collected in the
# machine's namespaces, the only ones that offer them.
comm=$(basename "$tuvo" | cut -c1-15)
python3 "$here/exit_stats.py" "$data/exits" "$comm" pdsh.bin parallel-ssh clush </dev/null &
collector=$!
for ((i = 0; i < 100; i++)); do [ -e "$data/exits.ready" ] || sleep 0.05; done
[ -e "$data/exits.ready" ] || { echo "scale_bench.sh: exit_stats.py did not start" >&2; exit 1; }

mem_kb=$(awk '/^MemTotal:/ { print $2 }' /proc/meminfo)
machine="$(nproc) CPUs ($(grep -m1 '^model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ *//')), $((mem_kb / 1024 / 1024)) GiB memory, $(ssh -V 2>&1 | cut -d, -f1)"
: > "$data/results"
for n in $sizes; do
  dir=$(mktemp -d /tmp/tuvo-scale.XXXXXX)
  echo "== $n segment hosts: bringing up the cluster" >&2
  awk '/^MemTotal:/ { t = $2 } /^MemAvailable:/ { a = $2 } END { print int((t - a) / 1024) }' /proc/meminfo > "$data/$n.mem0"
  bash "$tc" up --no-reload "$dir" no-standby "$n" 2>&1 | cut -c1-100 >&2
  [ -z "$delay" ] || bash "$tc" delay "$dir" "$delay"
  work=$dir/bench
  mkdir -p "$work"
  bash "$tc" hosts "$dir" | tr ' ' '\n' > "$work/hosts"
  nhosts=$(wc -l < "$work/hosts")
  echo "== $n segment hosts: $reps rounds of $tools on $nhosts hosts ($mode)" >&2
  # The machine's memory in use, each second of the runs: what the cluster
  # and the tools took (and whatever else the machine did meanwhile).
  (while :; do awk '/^MemTotal:/ { t = $2 } /^MemAvailable:/ { a = $2 } END { print int((t - a) / 1024) }' /proc/meminfo; sleep 1; done) \
    > "$data/$n.mem" &
  sampler=$!
  bash "$tc" coord "$dir" env -i "${base_env[@]}" HOME="$dir/hosts/cdw/home" \
    bash "$here/scale_measure.sh" "$work" "$tuvo" "$nhosts" "$reps" "$fanout" "$tools" "$mode" "$baseline"
  sed "s/^/$n /" "$work/results" >> "$data/results"
  if [ -n "$timeout" ]; then
    echo "== $n segment hosts: every segment host hung, $reps rounds with a limit of $timeout s" >&2
    tail -n +2 "$work/hosts" | while read -r h; do mkdir -p "$dir/hosts/$h/tuvohome/e2e/fail" && : > "$dir/hosts/$h/tuvohome/e2e/fail/hang"; done
    bash "$tc" coord "$dir" env -i "${base_env[@]}" HOME="$dir/hosts/cdw/home" HANG_PIDS_GLOB="$dir/hosts/sdw*/tuvohome/e2e/hang.pids" \
      bash "$here/scale_measure.sh" "$work" "$tuvo" "$nhosts" "$reps" "$fanout" "tuvo${baseline:+ tuvo-baseline} pdsh pssh clush" \
      timeout "$baseline" "$timeout"
    sed "s/^/$n /" "$work/results" >> "$data/results.timeout"
    bash "$tc" reset "$dir"
  fi
  if [ -n "$interrupt" ]; then
    echo "== $n segment hosts: $reps rounds of a SIGINT $interrupt s into the run" >&2
    bash "$tc" coord "$dir" env -i "${base_env[@]}" HOME="$dir/hosts/cdw/home" \
      bash "$here/scale_measure.sh" "$work" "$tuvo" "$nhosts" "$reps" "$fanout" "tuvo${baseline:+ tuvo-baseline}" \
      interrupt "$baseline" "$interrupt"
    sed "s/^/$n /" "$work/results" >> "$data/results.interrupt"
    sed "s/^/$n /" "$work/interrupts" >> "$data/interrupts"
    sed "s/^/$n /" "$work/starts" >> "$data/starts"
  fi
  kill "$sampler"
  wait "$sampler" 2>/dev/null || true
  sampler=""
  for f in rtt.idle rtt.load memory; do [ ! -f "$work/$f" ] || cp "$work/$f" "$data/$n.$f"; done
  if [ "$profile" = 1 ]; then
    echo "== $n segment hosts: profiling tuvo" >&2
    for i in 1 2 3 4 5; do
      bash "$tc" coord "$dir" env -i "${base_env[@]}" HOME="$dir/hosts/cdw/home" \
        python3 "$here/on_pty.py" "$work/info" "$work/out" "$work/err" -- \
        perf record -q --no-inherit -F 20000 --call-graph dwarf,32768 -o "$data/$n.perf.$i.data" -- \
        env TUVO_HOME=/opt/tuvo/home TUVO_BASE=/opt/tuvo/base TUVO_HOST_TIMEOUT=60 "$tuvo" cluster status
    done
  fi
  bash "$tc" down "$dir"
  rm -rf "$dir"
  dir=""
done
kill -TERM "$collector"
wait "$collector" || true
collector=""

bash "$here/scale_report.sh" "$data" "$machine" "$reps" "$fanout" "$delay"
if [ -s "$data/results.timeout" ]; then
  echo
  echo "Every segment host hung, a limit of $timeout s (TUVO_HOST_TIMEOUT, pdsh -u, parallel-ssh -t, clush -u):"
  bash "$here/scale_report.sh" "$data" "$machine" "$reps" "$fanout" "$delay" "$data/results.timeout"
fi
if [ -s "$data/interrupts" ]; then
  echo
  echo "SIGINT $interrupt s into the run, no fan-out bound: host commands started by then and after it (as the"
  echo "run's list of children showed them every 10 ms), in all and never (by the run's entries):"
  echo
  echo "| segment hosts | tool | round | started by the signal | started after it | started in all | not started | wall (s) |"
  echo "|---:|---|---:|---:|---:|---:|---:|---:|"
  awk '$4 == "none" { printf "| %s | %s | %s | ended before it | – | %s | %s | %.2f |\n", $1, $2, $3, $6, $7, $8; next }
    { printf "| %s | %s | %s | %s | %s | %s | %s | %.2f |\n", $1, $2, $3, $4, $5, $6, $7, $8 }' "$data/interrupts"
fi
if [ -s "$data/starts" ]; then
  echo
  echo "The starts, no fan-out bound: seconds after the run's start by which half, nine tenths and all of the"
  echo "host commands had started (the run's children listed every 10 ms):"
  echo
  echo "| segment hosts | tool | round | half started (s) | nine tenths (s) | all (s) |"
  echo "|---:|---|---:|---:|---:|---:|"
  awk '{ printf "| %s | %s | %s | %s | %s | %s |\n", $1, $2, $3, $4, $5, $6 }' "$data/starts"
fi
[ -z "$keep" ] || echo "Raw figures in $keep." >&2
