#!/usr/bin/env python3
"""Records the kernel's own accounting of every thread that exits, as the
kernel's taskstats interface delivers it at the moment of exit.

  exit_stats.py OUT COMM...

Writes one line per exited thread whose command name is one of COMM to
OUT, flushed at once:

  TGID TID PPID RUNTIME_NS UTIME_US STIME_US HIWATER_RSS_KB COMM

RUNTIME_NS is the time the scheduler ran that thread, in nanoseconds, to
its very end (the exit included); UTIME_US and STIME_US split its CPU time
into user and system time, sampled at the timer tick and so only roughly.
HIWATER_RSS_KB is the peak resident set of its process. None of it includes
the children the process started: a child is a process of its own with a
record of its own. The sum of RUNTIME_NS over a process's threads (same
TGID) is the process's own CPU time. Where the kernel leaves RUNTIME_NS
empty (0), UTIME_US plus STIME_US stands in for it. Creates OUT.ready once listening;
runs until SIGTERM or SIGINT; a last line "# dropped N" says how many
receive buffer overruns lost records (0: none lost).

Needs root, and runs in the machine's first network namespace: the kernel
offers taskstats nowhere else.
"""
import os
import select
import signal
import socket
import struct
import sys
import time

NETLINK_GENERIC = 16
GENL_ID_CTRL = 0x10
CTRL_CMD_GETFAMILY = 3
CTRL_ATTR_FAMILY_ID = 1
CTRL_ATTR_FAMILY_NAME = 2
NLM_F_REQUEST = 1
NLMSG_ERROR = 2
TASKSTATS_CMD_GET = 1
TASKSTATS_CMD_NEW = 2
TASKSTATS_TYPE_STATS = 3
TASKSTATS_TYPE_AGGR_PID = 4
TASKSTATS_CMD_ATTR_REGISTER_CPUMASK = 3

# Offsets in struct taskstats (linux/taskstats.h, version 12 and later).
OFF_VERSION, OFF_RUN_VIRTUAL, OFF_COMM, OFF_PID, OFF_PPID = 0, 72, 80, 128, 132
OFF_UTIME, OFF_STIME, OFF_HIWATER_RSS, OFF_TGID = 152, 160, 200, 368


def attr(kind, payload):
    header = struct.pack("HH", 4 + len(payload), kind)
    return header + payload + b"\0" * ((4 - len(payload) % 4) % 4)


def attrs(data):
    i = 0
    while i + 4 <= len(data):
        length, kind = struct.unpack_from("HH", data, i)
        if length < 4:
            break
        yield kind & 0x3FFF, data[i + 4:i + length]
        i += (length + 3) & ~3


def request(sock, family, cmd, payload):
    body = struct.pack("BBH", cmd, 1, 0) + payload
    sock.send(struct.pack("IHHII", 16 + len(body), family, NLM_F_REQUEST, 1, 0) + body)


def family_id(sock):
    request(sock, GENL_ID_CTRL, CTRL_CMD_GETFAMILY, attr(CTRL_ATTR_FAMILY_NAME, b"TASKSTATS\0"))
    data = sock.recv(65536)
    _, kind = struct.unpack_from("IH", data)
    if kind == NLMSG_ERROR:
        sys.exit("exit_stats: the kernel offers no taskstats here")
    for k, v in attrs(data[20:]):
        if k == CTRL_ATTR_FAMILY_ID:
            return struct.unpack_from("H", v)[0]
    sys.exit("exit_stats: no taskstats family id in the kernel's answer")


def record(stats, wanted):
    version = struct.unpack_from("H", stats, OFF_VERSION)[0]
    if version < 12:
        sys.exit("exit_stats: taskstats version %d has no thread group id" % version)
    comm = stats[OFF_COMM:OFF_COMM + 32].split(b"\0", 1)[0].decode(errors="replace")
    if comm not in wanted:
        return None
    pid, ppid = struct.unpack_from("II", stats, OFF_PID)
    utime, stime = struct.unpack_from("QQ", stats, OFF_UTIME)
    hiwater = struct.unpack_from("Q", stats, OFF_HIWATER_RSS)[0]
    tgid = struct.unpack_from("I", stats, OFF_TGID)[0]
    # The scheduler's own count of the time it ran the thread.
    runtime = struct.unpack_from("Q", stats, OFF_RUN_VIRTUAL)[0] or (utime + stime) * 1000
    return "%d %d %d %d %d %d %d %s\n" % (tgid, pid, ppid, runtime, utime, stime, hiwater, comm)


def main():
    out_path, wanted = sys.argv[1], set(sys.argv[2:])
    stop_r, stop_w = os.pipe()
    for sig in (signal.SIGTERM, signal.SIGINT):
        signal.signal(sig, lambda *_: os.write(stop_w, b"x"))
    sock = socket.socket(socket.AF_NETLINK, socket.SOCK_RAW, NETLINK_GENERIC)
    # SO_RCVBUFFORCE: hundreds of processes may end within a millisecond.
    sock.setsockopt(socket.SOL_SOCKET, 33, 64 << 20)
    sock.bind((0, 0))
    family = family_id(sock)
    cpus = "0-%d" % (os.cpu_count() - 1)
    request(sock, family, TASKSTATS_CMD_GET, attr(TASKSTATS_CMD_ATTR_REGISTER_CPUMASK, cpus.encode() + b"\0"))
    dropped = 0
    with open(out_path, "w") as out:
        open(out_path + ".ready", "w").close()
        until = None
        while True:
            # Once told to stop, what the kernel queued just before still
            # counts: a few tenths of a second more, bounded on a busy machine.
            timeout = None if until is None else until - time.monotonic()
            if timeout is not None and timeout <= 0:
                break
            ready, _, _ = select.select([sock] if until else [sock, stop_r], [], [], timeout)
            if stop_r in ready:
                until = time.monotonic() + 0.3
                continue
            if not ready:
                break
            try:
                data = sock.recv(1 << 20)
            except OSError:  # ENOBUFS: the buffer overran, records were lost
                dropped += 1
                continue
            i = 0
            while i + 16 <= len(data):
                length, kind = struct.unpack_from("IH", data, i)
                if length < 16:
                    break
                if kind == family and data[i + 16] == TASKSTATS_CMD_NEW:
                    for k, v in attrs(data[i + 20:i + length]):
                        if k != TASKSTATS_TYPE_AGGR_PID:
                            continue
                        for k2, v2 in attrs(v):
                            line = record(v2, wanted) if k2 == TASKSTATS_TYPE_STATS else None
                            if line:
                                out.write(line)
                                out.flush()
                i += (length + 3) & ~3
        out.write("# dropped %d\n" % dropped)


if __name__ == "__main__":
    main()
