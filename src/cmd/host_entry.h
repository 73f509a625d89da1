// The words of a failed host's entry when its command did not run to its
// own end, and the line that closes the reports of an interrupted run.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "cluster/shell_command.h"

namespace cmd {

// The first line of the entry of a command that was not started, that a
// signal cut short or that ran out of time; none for a command that ran to
// its own end. A remote
// host's note says that its command may still be running there, since
// ending the local ssh client does not end it.
std::optional<std::string> CutShortNote(const cluster::ShellCommand& command, int signal, bool remote);

// "Interrupted by SIGINT; 3 out of 4 hosts were cut short".
std::string InterruptedLine(int signal, std::int64_t cutShort, std::int64_t hosts);

}  // namespace cmd
