#!/usr/bin/env python3
"""Samples the memory of a command and of every process it starts, while it
runs: the coordinator's whole memory during one run of the scale benchmark.

  tree_memory.py OUT [--also TEXT] -- COMMAND...

Runs COMMAND (a runner such as on_pty.py, which is not counted) and,
every 0.1 s until it ends, finds its descendants (by parent pid, in
/proc) and adds up their resident sets (statm's resident pages) and their
private part (resident less shared: what the process alone holds, its
heap, stacks and written pages). With --also, the ssh processes whose
command line holds TEXT count too wherever they are (connection-sharing
masters, which leave the tree). Appends one line to OUT, "PEAK_RSS_KB
PEAK_PRIVATE_KB PROCESSES SSH", from the sample with the largest resident
sum (the processes then, and the ssh among them), and exits with
COMMAND's status. A run shorter than a sample or two is caught only
roughly.

A sample reads every process's stat file; at 1,000 hosts that is about
5,000 files, some tens of milliseconds of one CPU each time.
"""
import os
import subprocess
import sys
import time

PAGE_KB = os.sysconf("SC_PAGE_SIZE") // 1024


def processes():
    """pid -> (ppid, comm, cmdline) of every process we can read."""
    found = {}
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            with open(f"/proc/{name}/stat", "rb") as f:
                stat = f.read()
        except OSError:
            continue
        # comm may hold blanks and parentheses: split after the last ')'.
        close = stat.rfind(b")")
        comm = stat[stat.find(b"(") + 1:close]
        ppid = int(stat[close + 2:].split()[1])
        found[int(name)] = (ppid, comm)
    return found


def cmdline_holds(pid, text):
    try:
        with open(f"/proc/{pid}/cmdline", "rb") as f:
            return text in f.read()
    except OSError:
        return False


def memory(pid):
    try:
        with open(f"/proc/{pid}/statm") as f:
            fields = f.read().split()
    except OSError:
        return 0, 0
    resident, shared = int(fields[1]), int(fields[2])
    return resident * PAGE_KB, (resident - shared) * PAGE_KB


def main():
    args = sys.argv[1:]
    out = args.pop(0)
    also = None
    if args[0] == "--also":
        also = args[1].encode()
        args = args[2:]
    assert args[0] == "--"
    child = subprocess.Popen(args[1:], stdin=subprocess.DEVNULL)
    peak = (0, 0, 0, 0)
    while child.poll() is None:
        table = processes()
        children = {}
        for pid, (ppid, _) in table.items():
            children.setdefault(ppid, []).append(pid)
        tree, todo = set(), [child.pid]
        while todo:
            pid = todo.pop()
            if pid in tree:
                continue
            tree.add(pid)
            todo.extend(children.get(pid, []))
        tree.discard(child.pid)  # the runner itself is not the tool's
        if also is not None:
            tree |= {pid for pid, (_, comm) in table.items() if comm == b"ssh" and cmdline_holds(pid, also)}
        rss = private = ssh = 0
        for pid in tree:
            r, p = memory(pid)
            rss += r
            private += p
            ssh += table.get(pid, (0, b""))[1] == b"ssh"
        if rss > peak[0]:
            peak = (rss, private, len(tree), ssh)
        time.sleep(0.1)
    with open(out, "a") as f:
        f.write("%d %d %d %d\n" % peak)
    sys.exit(child.returncode)


if __name__ == "__main__":
    main()
