// How the host commands of a run are watched, from the environment: the
// time limit of TUVO_HOST_TIMEOUT, and the live progress line when
// standard error is a terminal that can redraw a line.
#pragma once

#include <string>

#include "cluster/executor.h"
#include "operating/error.h"

namespace cmd {

inline constexpr const char* HostTimeoutVariable = "TUVO_HOST_TIMEOUT";

// Seconds, decimals allowed ("30", "2.5", ".5"); empty or 0 means no limit
// and gives 0. Anything else is an error naming the variable and the value.
operating::Result<double> ParseHostTimeout(const std::string& text);

// The options for this process's runs; an error for an invalid time limit.
operating::Result<cluster::RunOptions> HostRunOptionsFromEnvironment();

}  // namespace cmd
