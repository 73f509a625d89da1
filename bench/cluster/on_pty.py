#!/usr/bin/env python3
"""Runs one command of the scale benchmark with its standard error on a
fresh pseudo-terminal (80 columns) that is its controlling terminal, in a
session of its own, as at a person's terminal; its standard output into a
file and its standard input from the null device.

  on_pty.py [-a ARGV0] [-i SECONDS] INFO OUT ERR -- COMMAND...

Everything the terminal received goes to ERR. Once the command's own
process has ended, whatever still holds the terminal open (a background
ssh, say) gets half a second more before the terminal is let go. INFO gets
one line, "RUNNER_PID PID SECONDS STATUS": this process, the command's
process, the wall time from its start to its end, and its exit status
(128+N for signal N). With -a, the command gets ARGV0 as its argv[0].
With -i, SECONDS after its start the command gets SIGINT, as from Ctrl-C
at the terminal, and INFO.interrupt gets "BEFORE AFTER": how many children
it had started by then and after it, as its children's list showed them,
looked at every 10 ms until it ended and once right before the signal (a
host command lasts far longer than that); INFO.starts gets the time after
the start at which each child was first seen, one a line, in order (a
SIGINT after the run's end measures how the starts spread out).
"""
import fcntl
import os
import select
import signal
import struct
import subprocess
import sys
import termios
import time


def take_terminal():
    """In the child: a session of its own, whose controlling terminal is
    the pseudo-terminal on its standard error, its group in the foreground,
    and Ctrl-C's signals at their default even when this runs in the
    background of a script (which ignores them there)."""
    signal.signal(signal.SIGINT, signal.SIG_DFL)
    signal.signal(signal.SIGQUIT, signal.SIG_DFL)
    os.setsid()
    fcntl.ioctl(2, termios.TIOCSCTTY, 0)


def children_of(pid):
    """The children pid has now, as /proc lists them (none once it ended)."""
    if os.readlink("/proc/self") != str(os.getpid()):
        raise SystemExit("on_pty.py: /proc here is another pid namespace's")
    found = set()
    try:
        for task in os.listdir("/proc/%d/task" % pid):
            with open("/proc/%d/task/%s/children" % (pid, task)) as children:
                found.update(children.read().split())
    except OSError:
        pass
    return found


def main():
    args = sys.argv[1:]
    argv0 = None
    interrupt_after = None
    while args[0] in ("-a", "-i"):
        if args[0] == "-a":
            argv0 = args[1]
        else:
            interrupt_after = float(args[1])
        args = args[2:]
    info_path, out_path, err_path = args[:3]
    assert args[3] == "--"
    command = args[4:]
    master, slave = os.openpty()
    fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 50, 80, 0, 0))
    with open(out_path, "wb") as out, open(err_path, "wb") as err:
        start = time.monotonic()
        child = subprocess.Popen([argv0 or command[0]] + command[1:], executable=command[0], stdin=subprocess.DEVNULL, stdout=out, stderr=slave,
                                 preexec_fn=take_terminal)
        os.close(slave)
        # Readable once the process has ended, without reaping it.
        pidfd = os.pidfd_open(child.pid)
        ended, deadline, fds = None, None, [master, pidfd]
        interrupt_at = None if interrupt_after is None else start + interrupt_after
        seen, before, first_seen = set(), None, []
        while True:
            timeout = None if ended is None else max(0.0, deadline - time.monotonic())
            if interrupt_after is not None and ended is None:
                timeout = 0.01 if interrupt_at is None else max(0.0, min(0.01, interrupt_at - time.monotonic()))
            ready, _, _ = select.select(fds, [], [], timeout)
            if interrupt_after is not None and ended is None:
                now = children_of(child.pid)
                first_seen.extend([time.monotonic() - start] * len(now - seen))
                seen |= now
                if interrupt_at is not None and time.monotonic() >= interrupt_at:
                    before = len(seen)
                    os.killpg(child.pid, signal.SIGINT)
                    interrupt_at = None
            if pidfd in ready:
                ended = time.monotonic()
                deadline = ended + 0.5
                fds.remove(pidfd)
            if master in ready:
                try:
                    chunk = os.read(master, 65536)
                except OSError:  # the terminal's other side is gone
                    chunk = b""
                if not chunk:
                    break
                err.write(chunk)
            elif not ready and ended is not None:
                break
        if interrupt_after is not None:
            with open(info_path + ".interrupt", "w") as note:
                note.write("%s %d\n" % ("none" if before is None else before, len(seen) - (before or 0)))
            with open(info_path + ".starts", "w") as starts:
                starts.write("".join("%.3f\n" % t for t in first_seen))
        status = child.wait()
        if ended is None:
            ended = time.monotonic()
        os.close(pidfd)
    os.close(master)
    with open(info_path, "w") as info:
        info.write("%d %d %.4f %d\n" % (os.getpid(), child.pid, ended - start, status if status >= 0 else 128 - status))
    return 0


if __name__ == "__main__":
    sys.exit(main())
