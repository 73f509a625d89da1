#!/usr/bin/env bash
# Start-up benchmark: `tuvo --version` beside a do-nothing program linked
# with libpq (the floor: what the loader must do for any program that
# talks to PostgreSQL through libpq), each run RUNS times in turns, in one
# run of start_timer, which prints both programs' times and the ratio of
# tuvo to the floor. Nothing is asserted.
#
# Usage: bench/startup/startup_bench.sh [--runs N] [BUILD_DIR | TUVO_BINARY]
#   --runs N     runs of each program (default 200)
#   BUILD_DIR    a build with the benchmarks (default build/dev, configured
#                and built when its programs are missing); its tuvo is timed
#   TUVO_BINARY  another tuvo to time (for example an extracted package's),
#                with the floor and the timer from build/dev
# Needs root: tuvo makes its log directory in the home directory that the
# user database names, so every run sees a private /etc whose passwd names
# a temporary home (tests/support/private_home.sh).
set -euo pipefail
root=$(cd "$(dirname "$(readlink -f "${BASH_SOURCE[0]}")")/../.." && pwd)

runs=200
target=$root/build/dev
while [ $# -gt 0 ]; do
  case $1 in
    --runs) runs=$2; shift 2 ;;
    -h|--help) sed -n '2,17p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) target=$1; shift ;;
  esac
done

if [ "$(id -u)" -ne 0 ]; then
  echo "startup_bench.sh: run as root, or with sudo (a private /etc needs a mount namespace)" >&2
  exit 1
fi

if [ -d "$target" ]; then
  build=$target
  tuvo=$build/tuvo
else
  build=$root/build/dev
  tuvo=$(readlink -f "$target")
fi
if [ ! -x "$build/bench/start_timer" ] || [ ! -x "$build/bench/libpq_floor" ] || [ ! -x "$tuvo" ]; then
  if [ "$build" = "$root/build/dev" ]; then
    (cd "$root" && cmake --preset dev >/dev/null && cmake --build --preset dev -j 8 --target tuvo start_timer libpq_floor)
  else
    echo "startup_bench.sh: $build lacks tuvo, bench/start_timer or bench/libpq_floor (configure it with TUVO_BUILD_BENCHMARKS=ON)" >&2
    exit 1
  fi
fi

# shellcheck source=tests/support/private_home.sh
source "$root/tests/support/private_home.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

echo "$(nproc) CPUs, $(uname -r), load average $(cut -d' ' -f1-3 /proc/loadavg)"
private_home_run "$work" "$build/bench/start_timer" "$runs" -- "$build/bench/libpq_floor" -- "$tuvo" --version
