// Command lists of local bash scripts for the executor's tests, and the
// text of an outcome as the tests compare it.
#pragma once

#include <string>
#include <vector>

#include "cluster/shell_command.h"
#include "operating/error.h"

namespace testsupport {

// One host-wise command per script, `bash -c SCRIPT`, for hosts h0, h1, ...
cluster::CommandList BashList(const std::vector<std::string>& scripts);

// "<none>" for success, else the failure's message.
std::string OutcomeText(const operating::Status& outcome);

}  // namespace testsupport
