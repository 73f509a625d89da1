// A catalogue record for the front end's tests, with the scope the real
// catalogue gives a command of that name.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "cmd/catalogue.h"
#include "support/scopes.h"

namespace testsupport {

inline cmd::command Record(const std::string& name, std::vector<cmd::envVar> envVars) {
  cmd::command record;
  record.name = name;
  record.whereToRun = name == "sync" ? SyncHosts : EveryHost;
  record.envVars = std::move(envVars);
  return record;
}

}  // namespace testsupport
