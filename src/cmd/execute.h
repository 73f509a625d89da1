// The program's front door: start-up, then the command line.
#pragma once

namespace cmd {

// Runs start-up and the command line; returns the process's exit status
// (a recognised cluster command ends the process itself).
int Execute(int argc, char** argv);

}  // namespace cmd
