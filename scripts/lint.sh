#!/usr/bin/env bash
# The hygiene checks, run before the builds: formatting (clang-format), the
# layers that includes may point to, the bugprone and performance checks
# (clang-tidy, on a compile database of its own, in parallel) and the shell
# scripts (shellcheck). Any finding fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."

status=0

echo "== lint: clang-format"
mapfile -t sources < <(git ls-files '*.cpp' '*.h')
if ! clang-format --dry-run -Werror "${sources[@]}"; then
  echo "lint: clang-format would change the files above (run: clang-format -i FILE)" >&2
  status=1
fi

echo "== lint: layers"
# The layers of src/, from the bottom up: a file includes headers of its own
# layer or of one below it, never of one above; src/main.cpp only the front
# end's.
layers=(operating util hxlog dbconn cluster cmd)
declare -A rank=()
for i in "${!layers[@]}"; do rank[${layers[$i]}]=$i; done
while IFS=: read -r file line text; do
  included=${text#*\"}
  included=${included%%/*}
  if [ "$file" = src/main.cpp ]; then
    [ "$included" = cmd ] && continue
  else
    layer=${file#src/}
    layer=${layer%%/*}
    if [ -n "${rank[$included]+set}" ] && [ -n "${rank[$layer]+set}" ] && [ "${rank[$included]}" -le "${rank[$layer]}" ]; then
      continue
    fi
  fi
  echo "$file:$line: $text: includes point down the layers only (${layers[*]}, then src/main.cpp)" >&2
  status=1
done < <(git grep -n -E '^#include "[^"]*/' -- 'src/*.cpp' 'src/*.h')

echo "== lint: shellcheck"
mapfile -t scripts < <(git ls-files '*.sh' .ci/run tests/e2e/standin-tuvo)
if ! shellcheck -x -P SCRIPTDIR "${scripts[@]}"; then
  status=1
fi

echo "== lint: clang-tidy"
db=build/lint
cmake --preset ci -B "$db" -DCMAKE_EXPORT_COMPILE_COMMANDS=ON >/dev/null
# Generated sources (the man page, test discovery) are not needed: tidy reads
# the compile commands only. Files whose input passed before are skipped
# (scripts/tidy_file.sh); the passes are kept outside the clone, so that the
# next clone on this machine finds them.
# An empty environment (env -i, cron) has no HOME: the user database has.
home=${HOME:-$(getent passwd "$(id -u)" | cut -d: -f6)}
cache=${TUVO_TIDY_CACHE:-${XDG_CACHE_HOME:-$home/.cache}/tuvo-cli/clang-tidy}
mkdir -p "$cache"
find "$cache" -type f -mtime +30 -delete
root=$(pwd)
if ! jq -r '.[].file' "$db/compile_commands.json" | grep -E "^$root/(src|tests|bench)/" | LC_ALL=C sort |
  xargs -d '\n' -r -n 1 -P "$(nproc)" bash scripts/tidy_file.sh "$db" "$cache"; then
  echo "lint: clang-tidy found the problems above" >&2
  status=1
fi

exit $status
