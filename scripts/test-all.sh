#!/usr/bin/env bash
# Installs the dependencies, runs the lint checks (beside everything else),
# builds every configuration and runs every test:
# the plain build (warnings are errors), AddressSanitizer with
# UndefinedBehaviorSanitizer, and ThreadSanitizer for the executor; builds
# and tests the Debian package; then runs each libFuzzer target briefly.
# Each step prints how long it took.
set -euo pipefail
cd "$(dirname "$0")/.."

started=$SECONDS
# step NAME COMMAND...: runs the command under a heading, then its times
# (the CPU time is what it and the children it waited for used).
step() {
  local name=$1 TIMEFORMAT
  shift
  TIMEFORMAT="== $name: %0R s (CPU %0U s user, %0S s system)"
  echo "== $name"
  time "$@"
}

step "dependencies" bash scripts/install-deps.sh

# Formatting, clang-tidy and shellcheck, at the lowest priority beside the
# builds and tests: clang-tidy takes most of a small machine's time, and the
# tests leave much of it idle while they wait on their clusters. Its result
# is reported, and counts, at the end.
mkdir -p build
lint_log=build/lint.log
# It runs as a session of its own, so that it can be ended as a whole; where
# the kernel groups sessions for scheduling, the group gets the low priority.
# shellcheck disable=SC2016 # expanded by that bash
setsid nice -n 19 bash -c '
  echo 19 2>/dev/null >/proc/self/autogroup || true
  TIMEFORMAT="== lint: %0R s (CPU %0U s user, %0S s system)"
  time bash scripts/lint.sh' >"$lint_log" 2>&1 </dev/null &
lint=$!
trap 'kill -- "-$lint" 2>/dev/null || true' EXIT

jobs=$(nproc)
build() { cmake --preset "$1" && cmake --build --preset "$1" -j "$jobs"; }
for preset in ci asan tsan; do
  step "build: $preset" build "$preset"
done

for preset in ci asan tsan; do
  step "test: $preset" ctest --preset "$preset" -j "$jobs"
done

# The Debian package: built, then tested extracted (never installed). The
# test builds it a second time, elsewhere under umask 002: this one is 022.
package() {
  local deb
  deb=$(umask 022 && bash scripts/package.sh | tail -n 1)
  bash tests/package/package_test.sh "$deb"
}
step "package" package

step "fuzz" bash scripts/fuzz.sh 20

echo "== lint (waiting for it)"
lint_status=0
wait "$lint" || lint_status=$?
trap - EXIT
cat "$lint_log"
if [ "$lint_status" -ne 0 ]; then
  echo "== lint failed" >&2
  exit "$lint_status"
fi

echo "== all steps: $((SECONDS - started)) s"
