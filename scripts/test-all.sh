#!/usr/bin/env bash
# Installs the dependencies, runs the lint checks and the fresh-root stage
# (beside everything else), builds every configuration and runs every test:
# the unit tests on the plain build (warnings are errors) and on
# AddressSanitizer with UndefinedBehaviorSanitizer, the end-to-end tests on
# the latter; the executor's tests again, three times over, crowded onto
# two CPUs; builds and tests the Debian package; then runs each libFuzzer
# target briefly. The fresh-root stage (scripts/fresh_root.sh) runs README's
# first command in a new Debian 12 root; once the package is built, another
# new root installs it and runs it (scripts/package_root.sh); each root is
# removed when its stage ends unless TUVO_KEEP_ROOTS=1. Each step prints
# how long it took.
set -euo pipefail
cd "$(dirname "$0")/.."

# shellcheck source=scripts/start_checks.sh
source scripts/start_checks.sh
standard_path
refusal=$(place_refusal "the checkout" "$(pwd)")
if [ -n "$refusal" ]; then
  echo "test-all.sh: $refusal" >&2
  exit 1
fi

started=$SECONDS
# step NAME COMMAND...: runs the command under a heading, then its times:
# the CPU time is what it and the children it waited for used. `time` runs
# in a subshell of the step's own: this shell reaps the background stages
# whenever they end, and its own `time` would count their CPU into
# whichever step was running then.
step() {
  local name=$1
  shift
  echo "== $name"
  (
    TIMEFORMAT="== $name: %0R s (CPU %0U s user, %0S s system)"
    time "$@"
  )
}

# cpu_list LIST: each CPU of a kernel CPU list ("0-3,8,10-11") on a line.
cpu_list() {
  local range ranges
  IFS=, read -ra ranges <<<"$1"
  for range in "${ranges[@]}"; do
    case $range in
      *-*) seq "${range%-*}" "${range#*-}" ;;
      *) echo "$range" ;;
    esac
  done
}

step "dependencies" bash scripts/install-deps.sh

# background NAME COMMAND...: runs the command beside the steps, in a
# session of its own (so that it can be ended as a whole), its output in
# build/NAME.log. Its result is reported, and counts, at the end.
background_names=()
background_pids=()
stop_background() {
  local pid
  for pid in "${background_pids[@]}"; do kill -- "-$pid" 2>/dev/null || true; done
}
trap stop_background EXIT
background() {
  local name=$1
  shift
  background_names+=("$name")
  # shellcheck disable=SC2016 # expanded by that bash
  setsid bash -c 'TIMEFORMAT="== $0: %0R s (CPU %0U s user, %0S s system)"; time "$@"' "$name" "$@" \
    >"build/$name.log" 2>&1 </dev/null &
  background_pids+=($!)
}
mkdir -p build

# The fresh root spends most of its first minutes waiting on Debian's
# archive, which the builds fill.
background fresh-root bash scripts/fresh_root.sh build/fresh-root
# Formatting, clang-tidy and shellcheck, at the lowest priority beside the
# builds and tests: clang-tidy takes most of a small machine's time, and the
# tests leave much of it idle while they wait on their clusters. Where the
# kernel groups sessions for scheduling, its group gets the low priority.
# shellcheck disable=SC2016 # expanded by that bash
background lint nice -n 19 bash -c 'echo 19 2>/dev/null >/proc/self/autogroup || true; exec bash scripts/lint.sh'

jobs=$(nproc)
build() { cmake --preset "$1" && cmake --build --preset "$1" -j "$jobs"; }
for preset in ci asan; do
  step "build: $preset" build "$preset"
done

# The unit tests on both builds; the end-to-end tests, which take their
# time waiting on clusters, once, where a memory fault would show.
step "test: ci (unit tests)" ctest --preset ci -j "$jobs" -LE e2e
step "test: asan" ctest --preset asan -j "$jobs"
# The executor's own processes, signals and pipes, crowded: eight suites at
# once on two CPUs, each run three times. The two are the first of this
# process's own CPU set: a container or CI runner may not have CPUs 0 and 1.
mapfile -t own_cpus < <(cpu_list "$(sed -n 's/^Cpus_allowed_list:[[:space:]]*//p' /proc/self/status)")
stress_cpus=$(IFS=,; echo "${own_cpus[*]:0:2}")
if [ ${#own_cpus[@]} -ge 2 ]; then
  stress_name="stress: executor, 3 runs at -j 8 on two CPUs ($stress_cpus)"
else
  echo "test-all.sh: this process may use CPU $stress_cpus alone, not two: the stress step runs on that one" >&2
  stress_name="stress: executor, 3 runs at -j 8 on one CPU ($stress_cpus)"
fi
step "$stress_name" taskset -c "$stress_cpus" ctest --preset asan -L executor -j 8 --repeat until-fail:3

# The Debian package: built, then tested extracted (never installed on this
# machine). The test builds it a second time, elsewhere under umask 002:
# this one is 022.
# The step runs in a subshell: the package's path comes back in a file.
package() {
  local deb
  deb=$(umask 022 && bash scripts/package.sh | tail -n 1)
  bash tests/package/package_test.sh "$deb"
  echo "$deb" >build/package.path
}
rm -f build/package.path
step "package" package
deb=$(cat build/package.path)
# Then installed and run in a fresh root of its own, beside the fuzzing,
# which needs nothing of it.
background package-root bash scripts/package_root.sh "$deb" build/package-root

step "fuzz" bash scripts/fuzz.sh 20

failed=()
for i in "${!background_names[@]}"; do
  name=${background_names[i]}
  echo "== $name (waiting for it)"
  status=0
  wait "${background_pids[i]}" || status=$?
  cat "build/$name.log"
  [ "$status" = 0 ] || failed+=("$name")
done
trap - EXIT
if [ ${#failed[@]} -gt 0 ]; then
  echo "== failed: ${failed[*]}" >&2
  exit 1
fi

# What stays (README says what each part is).
roots=${TUVO_ROOT_CACHE:-/var/cache/tuvo-cli/roots}
echo "== left in place: build/ $(du -sm build | cut -f1) MB, $roots $(du -sm "$roots" 2>/dev/null | cut -f1) MB"
echo "== all steps: $((SECONDS - started)) s"
