#!/usr/bin/env bash
# The hygiene checks, run before the builds: formatting (clang-format), the
# bugprone and performance checks (clang-tidy, on a compile database of its
# own) and the shell scripts (shellcheck). Any finding fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."

status=0

echo "== lint: clang-format"
mapfile -t sources < <(git ls-files '*.cpp' '*.h')
if ! clang-format --dry-run -Werror "${sources[@]}"; then
  echo "lint: clang-format would change the files above (run: clang-format -i FILE)" >&2
  status=1
fi

echo "== lint: shellcheck"
mapfile -t scripts < <(git ls-files '*.sh' .ci/run tests/e2e/standin-tuvo)
if ! shellcheck -x -P SCRIPTDIR "${scripts[@]}"; then
  status=1
fi

echo "== lint: clang-tidy"
db=build/lint
cmake --preset ci -B "$db" -DCMAKE_EXPORT_COMPILE_COMMANDS=ON >/dev/null
# Generated sources (the man page, test discovery) are not needed: tidy reads
# the compile commands only.
if ! run-clang-tidy -p "$db" -j "$(nproc)" -quiet '/(src|tests|bench)/' >"$db/tidy.log" 2>&1; then
  grep -E 'warning:|error:' "$db/tidy.log" | sort -u >&2 || cat "$db/tidy.log" >&2
  status=1
fi

exit $status
