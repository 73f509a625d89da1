#!/usr/bin/env bash
# Installs the dependencies, runs the lint checks, builds every configuration and runs every test:
# the plain build (warnings are errors), AddressSanitizer with
# UndefinedBehaviorSanitizer, and ThreadSanitizer for the executor; builds
# and tests the Debian package; then runs each libFuzzer target briefly.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

# Formatting, clang-tidy and shellcheck, before anything is built.
bash scripts/lint.sh

jobs=$(nproc)
for preset in ci asan tsan; do
  echo "== build: $preset"
  cmake --preset "$preset"
  cmake --build --preset "$preset" -j "$jobs"
done

for preset in ci asan tsan; do
  echo "== test: $preset"
  ctest --preset "$preset" -j "$jobs"
done

# The Debian package: built, then tested extracted (never installed).
echo "== package"
deb=$(bash scripts/package.sh | tail -n 1)
bash tests/package/package_test.sh "$deb"

echo "== fuzz"
bash scripts/fuzz.sh 20
