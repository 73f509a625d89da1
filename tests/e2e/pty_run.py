#!/usr/bin/env python3
"""Runs a command with one of its output streams on a fresh pseudo-terminal,
as a person's terminal would be, and the other on a pipe.

  pty_run.py STREAM RAW SCREEN PIPED -- COMMAND...

STREAM is "stderr" or "stdout": the stream that gets the terminal (80
columns), which is the command's controlling terminal, with the command
in its foreground. Everything the terminal received is written to RAW as
it came, what stays on its screen at the end to SCREEN (a small terminal:
printable text, carriage return, newline, ESC [ K erasing to the end of
the line and ESC [ J to the end of the screen; any other control byte or
escape is an error), and what the pipe
received to PIPED. Exits with the command's status (128+N for signal N),
or 99 when the terminal got bytes it cannot show.
"""
import fcntl
import os
import pty
import select
import struct
import subprocess
import sys
import termios


def render(data):
    lines = [[]]
    col = 0
    i = 0
    while i < len(data):
        b = data[i]
        line = lines[-1]
        if b == 0x0D:
            col = 0
        elif b == 0x0A:
            lines.append([])
            col = 0
        elif b == 0x1B and data[i + 1:i + 3] in (b"[K", b"[J"):
            # The cursor never leaves the last line: the end of the screen
            # is the end of the line.
            del line[col:]
            i += 2
        elif b < 0x20 or b == 0x7F:
            raise ValueError("control byte 0x%02x at %d" % (b, i))
        else:
            if col < len(line):
                line[col] = b
            else:
                line.extend([0x20] * (col - len(line)))
                line.append(b)
            col += 1
        i += 1
    return b"\n".join(bytes(line) for line in lines)


def main():
    stream, raw_path, screen_path, piped_path = sys.argv[1:5]
    assert sys.argv[5] == "--"
    command = sys.argv[6:]
    master, slave = pty.openpty()
    fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 50, 80, 0, 0))
    read_end, write_end = os.pipe()
    streams = {"stdout": slave, "stderr": write_end} if stream == "stdout" else {"stdout": write_end, "stderr": slave}

    def own_terminal():
        # A session of its own, led by the command, with the terminal as its
        # controlling terminal: as a login shell's foreground job has it.
        os.setsid()
        fcntl.ioctl(slave, termios.TIOCSCTTY, 0)

    child = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=streams["stdout"], stderr=streams["stderr"],
                             preexec_fn=own_terminal, pass_fds=(slave,))
    os.close(slave)
    os.close(write_end)
    raw, piped = bytearray(), bytearray()
    open_fds = {master: raw, read_end: piped}
    while open_fds:
        ready, _, _ = select.select(list(open_fds), [], [])
        for fd in ready:
            try:
                chunk = os.read(fd, 65536)
            except OSError:  # the terminal's other side is gone
                chunk = b""
            if chunk:
                open_fds[fd].extend(chunk)
            else:
                del open_fds[fd]
                os.close(fd)
    status = child.wait()
    with open(raw_path, "wb") as f:
        f.write(raw)
    with open(piped_path, "wb") as f:
        f.write(piped)
    try:
        screen = render(bytes(raw))
    except ValueError as e:
        print("pty_run: the terminal got what it cannot show: %s" % e, file=sys.stderr)
        return 99
    with open(screen_path, "wb") as f:
        f.write(screen)
    return status if status >= 0 else 128 - status


if __name__ == "__main__":
    sys.exit(main())
