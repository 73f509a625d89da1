"""The examples of README.md and the manual page's source, and the manual
page's sections, as the documentation test reads them.

A literal block is fenced by ``` lines (in the manual page indented like
its list item, the indent taken off every line of the block). A block whose
first line begins with "$ " holds examples: each "$ " line begins one (the
command line after "$ "), which runs to the next "$ " line or the end of
the block; its lines are the output shown. Texts are bytes, as in the
files.
"""
import re


class Example:
    def __init__(self, command, where):
        self.command = command  # the command line, without "$ "
        self.where = where  # FILE:LINE of the "$ " line
        self.output = b""  # the output shown, every line ending in "\n"


def examples(paths):
    found = []
    for path in paths:
        with open(path, "rb") as f:
            lines = f.read().split(b"\n")
        if lines and lines[-1] == b"":
            lines.pop()
        inside = False
        for number, line in enumerate(lines, 1):
            fence = re.match(rb"^([\t ]*)```", line)
            if fence:
                inside = not inside
                if inside:
                    indent, first, holds_examples = fence.group(1), True, False
                continue
            if not inside:
                continue
            if line.startswith(indent):
                line = line[len(indent):]
            if first:
                first, holds_examples = False, line.startswith(b"$ ")
            if not holds_examples:
                continue
            if line.startswith(b"$ "):
                found.append(Example(line[2:].decode("utf-8"), "%s:%d" % (path, number)))
            else:
                found[-1].output += line + b"\n"
    return found


def man_section(path, name):
    """The lines of the manual page source's section "# NAME"."""
    lines, inside = [], False
    with open(path, encoding="utf-8") as f:
        for line in f.read().splitlines():
            if line.startswith("# "):
                inside = line == "# " + name
            elif inside:
                lines.append(line)
    return lines
