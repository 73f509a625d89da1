// The program's front door: start-up, then the command line.
#pragma once

#include "operating/error.h"

namespace cmd {

// Runs start-up and the command line; returns the process's exit status:
// 0 after help or version output, 1 after a parser error, 2 after a fatal
// condition (its text written to standard error). A recognised cluster
// command ends the process itself; one that a signal interrupted ends by
// that signal.
int Execute(int argc, char** argv);

// Flushes the terminal streams and ends the process: status 1 when an error
// is given, 0 otherwise. Prints nothing.
[[noreturn]] void exitWithReturnCode(const operating::Status& error);

}  // namespace cmd
