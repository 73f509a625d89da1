// What a failed host's entry shows: the note of a command cut short, then
// the first two lines of its error output (its standard output when that is
// empty), each cut to a length that a terminal and a log file can carry.
// The lines are read in place: a host that printed a gigabyte on one line
// costs the entry a few kilobytes, not another gigabyte.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "cluster/shell_command.h"

namespace cmd {

// The most bytes of one line of output that an entry shows; the whole
// output is in the run report.
inline constexpr std::size_t ShownLineBytes = 4096;

// line as an entry shows it: whole when it holds at most ShownLineBytes,
// else its start up to that many bytes (not splitting a UTF-8 character)
// and " [cut at N of M bytes]".
std::string ShownLine(std::string_view line);

// The first line of a host's output, its second line when there is one, and
// "..." when more follows; each line through ShownLine.
std::string firstLinesOfOutput(std::string_view text);

// What the entry of failed shows after "==> ": the note of a command that
// did not run to its own end, then the first lines of its own error output
// (ssh's notes on a first contact are no reason), else of its standard
// output.
std::string ShownLinesOf(const cluster::ShellCommand& failed, const std::optional<std::string>& note);

}  // namespace cmd
