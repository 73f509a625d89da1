#!/usr/bin/env bash
# clang-tidy on one source file of a compile database, unless the same input
# passed before. The input is clang-tidy's version, its checks, the file's
# compile flags and its preprocessed text (so every header it reads), with
# the source folder's path taken out, so that another clone of the same
# sources finds the pass too. Only passes are kept: a finding is reported on
# every run until it is fixed.
#
# Usage: tidy_file.sh BUILD_DIR CACHE_DIR FILE (from the source folder)
set -euo pipefail
db=$1 cache=$2 file=$3
root=$(pwd)

entry=$(jq -c --arg file "$file" 'first(.[] | select(.file == $file))' "$db/compile_commands.json")
directory=$(jq -r .directory <<<"$entry")
# The command is CMake's, for this tree: its words are split as the shell
# would split them.
words=()
eval "words=($(jq -r .command <<<"$entry"))"
flags=()
for ((i = 1; i < ${#words[@]}; i++)); do
  case ${words[i]} in
    -o) i=$((i + 1)) ;;
    -c) ;;
    *) flags+=("${words[i]}") ;;
  esac
done

key=$({
  clang-tidy --version
  cat .clang-tidy
  printf '%s\n' "${flags[@]}"
  (cd "$directory" && clang++ "${flags[@]}" -E -P -o - 2>&1)
} | sed "s|$root|.|g" | sha256sum | cut -d ' ' -f 1)
if [ -e "$cache/$key" ]; then
  touch "$cache/$key"
  exit 0
fi
if output=$(clang-tidy -p "$db" --quiet "$file" 2>&1); then
  mkdir -p "$cache"
  touch "$cache/$key"
else
  printf '%s\n' "$output" | grep -vE '^[0-9]+ warnings? (and [0-9]+ errors? )?generated\.$'
  exit 1
fi
