#!/usr/bin/env bash
# Scale benchmark: `tuvo cluster status` beside pdsh, parallel-ssh and clush
# running the same control command on the same hosts of the namespace test
# cluster, at several cluster sizes. Nothing is asserted; it prints a
# markdown table of median wall times, each tool's ratio to tuvo, and peak
# memory.
#
# Usage: bench/cluster/scale_bench.sh [--reps N] [--sizes "50 100 200"] [TUVO_BINARY]
#   --reps N     timed runs per tool and size (default 9), after one warm-up
#   --sizes      segment host counts (default "50 100 200"; at most 240)
#   TUVO_BINARY  default build/dev/tuvo, built first when missing
# Needs root (namespaces), and pdsh, pssh, clustershell and time installed.
#
# Method. For each size a cluster comes up once (coordinator cdw plus
# segment hosts sdw1..N, no standby, no reload endpoints) and everything
# runs inside the coordinator's namespaces as root, as an administrator
# would. tuvo reads the hosts from the catalogue, runs the coordinator's
# command locally and ssh for the others; the other tools get the same
# N+1 host names and reach all of them over ssh, running exactly the
# command tuvo builds for each host. Every ssh uses the cluster's
# ssh_config and StrictHostKeyChecking=accept-new, as tuvo's does; a
# warm-up run of every tool first leaves every host key known. Fan-out is
# set to the host count (the tools' defaults are small) and, as extra rows,
# left at each tool's default. The tools take turns within each repetition,
# with a different one going first each time. Wall time is the median;
# peak memory is GNU time's %M (the largest resident set of the tool or of
# any one process it waited for; one ssh client alone is shown beside it).
set -euo pipefail
self=$(readlink -f "${BASH_SOURCE[0]}")
root=$(cd "$(dirname "$self")/../.." && pwd)
tc="$root/tests/e2e/testcluster.sh"

control='TUVO_BASE=/opt/tuvo/base /opt/tuvo/home/bin/tuvo status'
ssh_policy=StrictHostKeyChecking=accept-new
base_env=(PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8)

# --- inside the coordinator's namespaces ------------------------------------

# run_tool LABEL: one run of LABEL's command line with the hosts in $hostfile;
# appends "LABEL SECONDS PEAK_KB OK" to $results.
run_tool() {
  local label=$1 n=$nhosts out=$work/out.$1 t0 t1 ok=1 status=0
  local -a cmd
  case $label in
    tuvo)         cmd=(env TUVO_HOME=/opt/tuvo/home TUVO_BASE=/opt/tuvo/base "$tuvo" cluster status) ;;
    pdsh)         cmd=(pdsh -R ssh -l root -f "$n" -w "^$hostfile" "$control") ;;
    pdsh-default) cmd=(pdsh -R ssh -l root -w "^$hostfile" "$control") ;;
    pssh)         cmd=(parallel-ssh -p "$n" -l root -O "$ssh_policy" -h "$hostfile" "$control") ;;
    pssh-default) cmd=(parallel-ssh -l root -O "$ssh_policy" -h "$hostfile" "$control") ;;
    clush)        cmd=(clush -f "$n" -l root -o "-o$ssh_policy" -w "$hostlist" "$control") ;;
    clush-default) cmd=(clush -l root -o "-o$ssh_policy" -w "$hostlist" "$control") ;;
  esac
  t0=$EPOCHREALTIME
  PDSH_SSH_ARGS_APPEND="-o $ssh_policy" /usr/bin/time -f %M -o "$out.mem" "${cmd[@]}" \
    </dev/null >"$out" 2>"$out.err" || status=$?
  t1=$EPOCHREALTIME
  [ "$status" = 0 ] || ok=0
  if [ "$label" = tuvo ]; then
    grep -qxF "TUVO is running on $n out of $n hosts" "$out" || ok=0
  fi
  echo "$label $(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.3f", b - a }') $(tail -n 1 "$out.mem") $ok" >> "$results"
}

measure() { # WORK TUVO NHOSTS REPS
  work=$1 tuvo=$2 nhosts=$3
  local reps=$4 r i k
  hostfile=$work/hosts
  hostlist=$(paste -sd, "$hostfile")
  results=$work/results
  : > "$results"
  local -a tools=(tuvo pdsh pssh clush pdsh-default pssh-default clush-default)
  for k in "${tools[@]}"; do run_tool "$k"; done  # warm-up: host keys, caches
  : > "$results"
  for ((r = 0; r < reps; r++)); do
    for ((i = 0; i < ${#tools[@]}; i++)); do
      run_tool "${tools[(i + r) % ${#tools[@]}]}"
    done
  done
  # One ssh client alone, for reading the peak memory figures.
  /usr/bin/time -f %M -o "$work/ssh.mem" ssh -o "$ssh_policy" root@sdw1 "$control" </dev/null
}

if [ "${1:-}" = _measure ]; then
  shift
  measure "$@"
  exit 0
fi

# --- driver -------------------------------------------------------------------

reps=9
sizes="50 100 200"
while [ $# -gt 0 ]; do
  case $1 in
    --reps) reps=$2; shift 2 ;;
    --sizes) sizes=$2; shift 2 ;;
    -*) sed -n '/^# Usage:/,/^# Needs/p' "$self" | sed 's/^# \{0,1\}//' >&2; exit 2 ;;
    *) break ;;
  esac
done
tuvo=${1:-}

if [ "$(id -u)" -ne 0 ]; then
  echo "scale_bench.sh: needs root: the test cluster is built from Linux namespaces" >&2
  exit 1
fi
missing=""
for tool in pdsh parallel-ssh clush; do command -v "$tool" >/dev/null || missing+=" $tool"; done
[ -x /usr/bin/time ] || missing+=" time"
if [ -n "$missing" ]; then
  echo "scale_bench.sh: missing:$missing; run: bash scripts/install-deps.sh" >&2
  exit 1
fi
if [ -z "$tuvo" ]; then
  tuvo=$root/build/dev/tuvo
  if [ ! -x "$tuvo" ]; then
    echo "== Building tuvo" >&2
    (cd "$root" && cmake --preset dev >/dev/null && cmake --build --preset dev --target tuvo >/dev/null)
  fi
fi
tuvo=$(readlink -f "$tuvo")
[ -x "$tuvo" ] || { echo "scale_bench.sh: no tuvo binary at $tuvo" >&2; exit 1; }

dir=""
table=$(mktemp /tmp/tuvo-scale-table.XXXXXX)
cleanup() {
  if [ -n "$dir" ]; then
    bash "$tc" down "$dir" || true
    rm -rf "$dir"
  fi
  rm -f "$table"
}
trap cleanup EXIT
trap 'exit 130' INT TERM
mem_kb=$(awk '/^MemTotal:/ { print $2 }' /proc/meminfo)
machine="$(nproc) CPUs ($(grep -m1 '^model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ *//')), $((mem_kb / 1024 / 1024)) GiB memory, $(ssh -V 2>&1 | cut -d, -f1)"

for n in $sizes; do
  dir=$(mktemp -d /tmp/tuvo-scale.XXXXXX)
  echo "== $n segment hosts: bringing up the cluster" >&2
  bash "$tc" up --no-reload "$dir" no-standby "$n" 2>&1 | cut -c1-100 >&2
  work=$dir/bench
  mkdir -p "$work"
  bash "$tc" hosts "$dir" | tr ' ' '\n' > "$work/hosts"
  nhosts=$(wc -l < "$work/hosts")
  echo "== $n segment hosts: $reps runs of each tool on $nhosts hosts" >&2
  bash "$tc" coord "$dir" env -i "${base_env[@]}" HOME="$dir/hosts/cdw/home" \
    bash "$self" _measure "$work" "$tuvo" "$nhosts" "$reps"
  ssh_kb=$(tail -n 1 "$work/ssh.mem")
  # size tool fan-out median-seconds peak-KB failed-runs ssh-KB min max
  awk -v n="$n" -v hosts="$nhosts" -v ssh_kb="$ssh_kb" '
    { t[$1] = t[$1] " " $2; if ($3 > m[$1]) m[$1] = $3; if (!$4) bad[$1]++ }
    END {
      split("tuvo pdsh pssh clush pdsh-default pssh-default clush-default", order, " ")
      split("all " hosts " " hosts " " hosts " 32 32 64", fan, " ")
      for (k = 1; k <= 7; k++) {
        tool = order[k]
        c = split(substr(t[tool], 2), v, " ")
        for (i = 1; i <= c; i++) for (j = i + 1; j <= c; j++) if (v[j] < v[i]) { x = v[i]; v[i] = v[j]; v[j] = x }
        med = c % 2 ? v[(c + 1) / 2] : (v[c / 2] + v[c / 2 + 1]) / 2
        printf "%s %s %s %.3f %d %d %d %.3f %.3f\n", n, tool, fan[k], med, m[tool], bad[tool] + 0, ssh_kb, v[1], v[c]
      }
    }' "$work/results" >> "$table"
  bash "$tc" down "$dir"
  rm -rf "$dir"
  dir=""
done

echo
echo "Measured on: $machine; $reps runs per tool, median wall time."
echo
echo "| segment hosts | tool | fan-out | wall time (s) | fastest–slowest (s) | ratio to tuvo (tool ÷ tuvo) | peak RSS (MB) |"
echo "|---:|---|---:|---:|---:|---:|---:|"
awk '
  $2 == "tuvo" { base = $4 }
  {
    name = $2; sub(/-default$/, " (default fan-out)", name)
    if (name == "pdsh") name = "pdsh -R ssh"; if (name == "pssh") name = "parallel-ssh"
    sub(/^pdsh \(/, "pdsh -R ssh (", name); sub(/^pssh \(/, "parallel-ssh (", name)
    fan = $3
    note = $6 ? sprintf(" (%d failed runs)", $6) : ""
    printf "| %s | %s%s | %s | %.2f | %.2f–%.2f | %.2f | %.1f |\n", $1, name, note, fan, $4, $8, $9, (base > 0 ? $4 / base : 0), $5 / 1024
  }' "$table"
echo
awk 'END { printf "One ssh client alone: peak RSS %.1f MB.\n", $7 / 1024 }' "$table"
