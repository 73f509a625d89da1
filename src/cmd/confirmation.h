// The yes/no question asked before a command that cannot be taken back.
#pragma once

#include <string>

#include "operating/system.h"

namespace cmd {

// Writes `question` to standard output as it stands, reads one line from
// `input` and returns true only for the answer y or Y (line ends removed).
// A read error or the end of the input leaves what was read as the answer.
bool promptUser(operating::ReadCloserAt& input, const std::string& question);

}  // namespace cmd
