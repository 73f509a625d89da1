#!/usr/bin/env bash
# Builds the libFuzzer targets (the fuzz preset, clang) and runs each one
# briefly from its seed corpus; any crash, leak, timeout or broken invariant
# fails the script. The corpus is copied to a temporary folder first so that
# a run never writes into the repository; inputs that fail are kept there
# and the folder is named in the output.
#
# Usage: scripts/fuzz.sh [seconds per target] [target...]
# (default 20 seconds, every target).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

seconds=${1:-20}
shift || true
if ! [[ "$seconds" =~ ^[1-9][0-9]*$ ]]; then
  echo "usage: scripts/fuzz.sh [seconds per target] [target...]" >&2
  exit 2
fi

cmake --preset fuzz
cmake --build --preset fuzz -j "$(nproc)"

bin=$root/build/fuzz/fuzz
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for source in fuzz/*/*_fuzz.cpp; do
    name=$(basename "$source" .cpp)
    targets+=("${name%_fuzz}")
  done
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/tuvo-fuzz.XXXXXX")
failed=()
for target in "${targets[@]}"; do
  source=$(ls fuzz/*/"${target}_fuzz.cpp")
  layer=$(basename "$(dirname "$source")")
  corpus="$work/$target/corpus"
  mkdir -p "$corpus"
  if [ -d "fuzz/$layer/corpus/$target" ]; then
    cp -r "fuzz/$layer/corpus/$target/." "$corpus/"
  fi
  echo "== fuzz: $target (${seconds}s)"
  if (cd "$work/$target" &&
      "$bin/${target}_fuzz" -max_total_time="$seconds" -timeout=5 -rss_limit_mb=2048 \
        -print_final_stats=1 -artifact_prefix="$work/$target/" corpus > log 2>&1); then
    grep -E '^(Done|stat::number_of_executed_units)' "$work/$target/log" | tail -1
  else
    failed+=("$target")
    grep -a -E 'invariant broken|ERROR:|runtime error|SUMMARY|Test unit written' "$work/$target/log" | head -n 10
    echo "== fuzz: $target FAILED; log and failing input in $work/$target"
  fi
done

if [ ${#failed[@]} -ne 0 ]; then
  echo "fuzz: failed targets: ${failed[*]}" >&2
  exit 1
fi
rm -rf "$work"
echo "fuzz: all ${#targets[@]} targets ran without a finding"
