// The one action shared by the eleven cluster commands.
#pragma once

#include "cmd/catalogue.h"

namespace cmd {

// Runs the cluster command described by the record and ends the process
// with the run's exit status; it never returns.
[[noreturn]] void clusterCommandAction(command& record);

}  // namespace cmd
