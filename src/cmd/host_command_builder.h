// The parts of the host command builder behind command::GetFunctionToExecute:
// the environment check and the three forms of host command text.
#pragma once

#include <map>
#include <string>

#include "cmd/catalogue.h"
#include "operating/error.h"

namespace cmd {

// The record's variables with their values, each set and not empty.
using ValidInputs = std::map<envVar, std::string>;

// Checks the record's `envVars` in their order; the first variable that is
// unset or empty decides the error. Values are kept exactly as they are.
operating::Result<ValidInputs> makeValidCliInputs(const command& record);

// The variable's value; an error "<name> must be set" when it is unset and
// "<name> cannot be blank" when it is empty.
operating::Result<std::string> validateEnvVar(const envVar& name);

// The rsync push of the base directory's conf, lib and servers folders to
// the same base directory on `host`. A host name that rsync's remote shell
// would read as an option yields a command that fails with a message instead.
std::string syncHostCommand(const std::string& deleteOption, const std::string& base, const std::string& host);

// The curl request that asks the local service to reload `profile` and
// `server`; the https protocol adds the client certificate options.
std::string reloadHostCommand(const std::string& protocol, const std::string& port, const std::string& profile,
                              const std::string& server);

// The control command run with the record's environment prefixes and its
// name as argument (reset adds --force).
std::string controlHostCommand(const std::string& name, const ValidInputs& inputs);

}  // namespace cmd
