#!/usr/bin/env bash
# What a host that prints a lot costs tuvo in memory, with and without the
# run report: tuvo's own peak resident set, from the kernel's record of its
# exit (exit_stats.py), beside the bytes the hosts printed.
#
#   sudo bash bench/cluster/report_memory.sh [-r REPS] [-m MB] TUVO...
#
# For each TUVO binary given (say, before and after a change), and each
# case, REPS runs (default 3) of `tuvo cluster status` on a private test
# cluster of two segment hosts (tests/e2e/testcluster.sh), where
#   one     sdw1 prints MB (default 50) MiB on standard output;
#   null    the same, with TUVO_REPORT=/dev/null (written into, no file);
#   report  the same, with TUVO_REPORT set to a file;
#   two     sdw1 prints MB MiB on standard output and sdw2 as much on
#           standard error, with TUVO_REPORT set.
#   line    sdw1 fails with MB MiB on standard error in one line (no line
#           feed), without a report: its failure entry is made from it;
#   lines   the same bytes in lines of 64 bytes.
# Prints one Markdown row per binary and case: the largest peak of the runs
# in MiB, and that over the output (1.00: as much as the hosts printed).
set -euo pipefail
here=$(dirname "$(readlink -f "${BASH_SOURCE[0]}")")
src=$(readlink -f "$here/../..")
tc=$src/tests/e2e/testcluster.sh
reps=3
mb=50
while getopts r:m: opt; do
  case $opt in
    r) reps=$OPTARG ;;
    m) mb=$OPTARG ;;
    *) echo "usage: $0 [-r REPS] [-m MB] TUVO..." >&2; exit 2 ;;
  esac
done
shift $((OPTIND - 1))
[ $# -ge 1 ] || { echo "usage: $0 [-r REPS] [-m MB] TUVO..." >&2; exit 2; }
[ "$(id -u)" = 0 ] || { echo "report_memory.sh: needs root, for the test cluster and the kernel's records" >&2; exit 2; }
bytes=$((mb * 1024 * 1024))

dir=$(mktemp -d /tmp/tuvo-report-memory.XXXXXX)
# The cluster's database server runs as postgres, which must reach its files.
chmod 0755 "$dir"
collector=""
cleanup() {
  bash "$tc" down "$dir/cluster" >/dev/null 2>&1 || true
  if [ -n "$collector" ]; then kill -TERM "$collector" 2>/dev/null || true; wait "$collector" 2>/dev/null || true; fi
  rm -rf "$dir"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

python3 "$here/exit_stats.py" "$dir/exits" tuvo </dev/null &
collector=$!
for ((i = 0; i < 100; i++)); do [ -e "$dir/exits.ready" ] || sleep 0.05; done
[ -e "$dir/exits.ready" ] || { echo "report_memory.sh: exit_stats.py did not start" >&2; exit 1; }

bash "$tc" up --no-reload "$dir/cluster" no-standby 2 >&2
flood() { mkdir -p "$dir/cluster/hosts/$1/tuvohome/e2e/fail"; echo "$2 $3" > "$dir/cluster/hosts/$1/tuvohome/e2e/fail/flood"; }
calm() { rm -rf "$dir/cluster/hosts/$1/tuvohome/e2e/fail"; }
# fail HOST FILE: HOST's control command fails with FILE on standard error.
fail() {
  mkdir -p "$dir/cluster/hosts/$1/tuvohome/e2e/fail"
  cp "$2" "$dir/cluster/hosts/$1/tuvohome/e2e/fail/stderr"
  echo 1 > "$dir/cluster/hosts/$1/tuvohome/e2e/fail/status"
}
head -c "$bytes" /dev/zero | tr '\0' x > "$dir/line"
# yes ends by SIGPIPE once head has its bytes.
yes "$(printf '%063d' 0)" | head -c "$bytes" > "$dir/lines" || [ "$(stat -c %s "$dir/lines")" = "$bytes" ]

# run TUVO [VAR=VALUE...]: one run on the coordinator, its output dropped.
run() {
  local tuvo=$1
  shift
  bash "$tc" coord "$dir/cluster" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME="$dir/cluster/hosts/cdw/home" \
    TUVO_HOME=/opt/tuvo/home TUVO_BASE=/opt/tuvo/base "$@" "$tuvo" cluster status </dev/null >/dev/null 2>&1 || true
}

# peak_of: PEAK, the largest peak (KiB) of the tuvo processes that ended
# since the last call.
seen=0
peak_of() {
  sleep 0.2
  local lines
  lines=$(wc -l < "$dir/exits")
  PEAK=$(tail -n +"$((seen + 1))" "$dir/exits" | head -n "$((lines - seen))" |
    awk '$8 == "tuvo" && $7 > m { m = $7 } END { print m + 0 }')
  seen=$lines
}

# Every host key known first.
run "$1"
peak_of

echo "| tuvo | case | output (MiB) | peak RSS (MiB) | peak ÷ output |"
echo "|---|---|---:|---:|---:|"
for tuvo in "$@"; do
  for case in one null report two line lines; do
    calm sdw1
    calm sdw2
    case $case in
      line | lines) fail sdw1 "$dir/$case" ;;
      *) flood sdw1 0 "$bytes" ;;
    esac
    extra=()
    output=$bytes
    case $case in
      null) extra=("TUVO_REPORT=/dev/null") ;;
      report) extra=("TUVO_REPORT=$dir/report.json") ;;
      two) extra=("TUVO_REPORT=$dir/report.json"); flood sdw2 "$bytes" 0; output=$((2 * bytes)) ;;
    esac
    peak=0
    for ((r = 0; r < reps; r++)); do
      run "$tuvo" "${extra[@]}"
      peak_of
      [ "$PEAK" -gt "$peak" ] && peak=$PEAK
    done
    awk -v t="$tuvo" -v c="$case" -v o="$output" -v p="$peak" \
      'BEGIN { printf "| %s | %s | %.0f | %.1f | %.2f |\n", t, c, o / 1048576, p / 1024, p * 1024 / o }'
  done
done
