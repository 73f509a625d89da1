#!/usr/bin/env bash
# Installs the dependencies, runs the lint checks, builds every configuration and runs every test:
# the plain build (warnings are errors), AddressSanitizer with
# UndefinedBehaviorSanitizer, and ThreadSanitizer for the executor; builds
# and tests the Debian package; then runs each libFuzzer target briefly.
# Each step prints how long it took.
set -euo pipefail
cd "$(dirname "$0")/.."

started=$SECONDS
# step NAME COMMAND...: runs the command under a heading, then its time.
step() {
  local name=$1 since=$SECONDS
  shift
  echo "== $name"
  "$@"
  echo "== $name: $((SECONDS - since)) s"
}

step "dependencies" bash scripts/install-deps.sh

# Formatting, clang-tidy and shellcheck, before anything is built.
step "lint" bash scripts/lint.sh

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

echo "== all steps: $((SECONDS - started)) s"
