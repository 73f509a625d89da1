// How the host commands of a run are watched, from the environment: the
// time limit of TUVO_HOST_TIMEOUT and the bound of TUVO_FANOUT on how many
// run at once.
#pragma once

#include <cstddef>
#include <string>

#include "cluster/executor.h"
#include "operating/error.h"

namespace cmd {

inline constexpr const char* HostTimeoutVariable = "TUVO_HOST_TIMEOUT";
inline constexpr const char* FanoutVariable = "TUVO_FANOUT";

// Seconds, decimals allowed ("30", "2.5", ".5"); empty or 0 means no limit
// and gives 0. Anything else is an error naming the variable and the value.
operating::Result<double> ParseHostTimeout(const std::string& text);

// How many host commands may run at once: digits only ("64"); empty or 0
// means no bound and gives 0, and a number beyond any list is as good as
// none. Anything else is an error naming the variable and the value.
operating::Result<std::size_t> ParseFanout(const std::string& text);

// The options for this process's runs; an error for an invalid time limit
// or fan-out.
operating::Result<cluster::RunOptions> HostRunOptionsFromEnvironment();

}  // namespace cmd
