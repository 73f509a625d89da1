#!/usr/bin/env bash
# Writes src/link_order.txt, the functions that a cluster run executes in
# tuvo's own code (the C++ runtime and fmt included), which the link lays
# out side by side at the start of the program's code (CMakeLists.txt). The
# kernel maps the neighbours of every page a run touches, so code that a run
# needs, spread among code that it never calls (help, the fatal path, the run
# report), makes most of the program resident; gathered, it is a few
# neighbouring pages. A name that is gone or new costs only that layout: run
# this again after large changes to the run's code.
#
# Usage: scripts/link_order.sh [TUVO_BINARY]
#   TUVO_BINARY  default build/ci/tuvo
# Runs status, start, restart (with a time limit per host) and stop under
# valgrind's callgrind on a namespace test cluster (a coordinator, a standby
# and ten segment hosts), with standard error on a pseudo-terminal as at a
# person's terminal.
# Needs root (namespaces), valgrind and python3.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
tc="$root/tests/e2e/testcluster.sh"
tuvo=$(readlink -f "${1:-$root/build/ci/tuvo}")

if [ "$(id -u)" -ne 0 ]; then
  echo "link_order.sh: needs root: the test cluster is built from Linux namespaces" >&2
  exit 1
fi
for tool in valgrind python3; do
  command -v "$tool" >/dev/null || { echo "link_order.sh: needs $tool" >&2; exit 1; }
done
[ -x "$tuvo" ] || { echo "link_order.sh: no tuvo binary at $tuvo" >&2; exit 1; }

dir=$(mktemp -d /tmp/tuvo-link-order.XXXXXX)
cleanup() {
  bash "$tc" down "$dir" >/dev/null 2>&1 || true
  rm -rf "$dir"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

bash "$tc" up --no-reload "$dir" standby-alone 10 >/dev/null 2>&1
mapfile -t settings < <(bash "$tc" env "$dir")
for command in status start restart stop; do
  limit=()
  [ "$command" != restart ] || limit=(TUVO_HOST_TIMEOUT=60)
  bash "$tc" coord "$dir" env "${settings[@]}" "${limit[@]}" python3 "$root/bench/cluster/on_pty.py" "$dir/info" "$dir/out" "$dir/err" -- \
    valgrind --tool=callgrind --demangle=no --callgrind-out-file="$dir/$command.callgrind" "$tuvo" cluster "$command" \
    </dev/null >/dev/null
  read -r _ _ _ status < "$dir/info"
  if [ "$status" != 0 ]; then
    echo "link_order.sh: tuvo cluster $command ended with status $status:" >&2
    cat "$dir/out" "$dir/err" >&2
    exit 1
  fi
done

python3 - "$tuvo" "$dir"/*.callgrind > "$root/src/link_order.txt" <<'PY'
import re
import sys

tuvo, profiles = sys.argv[1], sys.argv[2:]
executed = set()
for profile in profiles:
    objects, functions, current = {}, {}, None
    lines = open(profile).read().splitlines()
    # Names are given once, at their first use, as "(id) name"; later by id.
    for line in lines:
        for kind, table in (("ob", objects), ("fn", functions)):
            m = re.match(r"^c?" + kind + r"=\((\d+)\) (.*)$", line)
            if m:
                table[m.group(1)] = m.group(2)
    for line in lines:
        m = re.match(r"^ob=\((\d+)\)", line)
        if m:
            current = objects[m.group(1)]
            continue
        m = re.match(r"^fn=\((\d+)\)", line)
        if m and current == tuvo:
            # Recursion depth ("'2") is no part of the symbol's name.
            name = re.sub(r"'\d+$", "", functions[m.group(1)])
            # Code that valgrind could not name has no symbol to order.
            if not name.startswith("0x") and " " not in name:
                executed.add(name)
if not executed:
    sys.exit("link_order.sh: the profiles name no function of " + tuvo)
# Under valgrind children start through posix_spawn (it cannot follow the
# clone that tuvo uses elsewhere), so that clone's own code is added by name.
import subprocess
direct = ("childMain", "childFails", "ChildLauncher11startDirect", "ChildLauncher9aimSlots", "aboveStandard")
for line in subprocess.run(["nm", "--defined-only", tuvo], capture_output=True, text=True, check=True).stdout.splitlines():
    name = line.split()[-1]
    if any(part in name for part in direct):
        executed.add(name)
print("\n".join(sorted(executed)))
PY
echo "link_order.sh: $(wc -l < "$root/src/link_order.txt") functions in src/link_order.txt" >&2
