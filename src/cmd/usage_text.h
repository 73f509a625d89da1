// The usage text shared by every command of the tuvo command line.
#pragma once

#include <string>

#include "cmd/command_tree.h"

namespace cmd {

// The two fixed usage lines, then the listed subcommands, the command's own
// flags and the help topics where it has any, the pointer to per-command
// help when it has subcommands, and an empty line at the end.
std::string usageText(const CommandNode& command);

}  // namespace cmd
