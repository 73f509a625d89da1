#include "cluster/program_lookups.h"

#include <cstdlib>
#include <utility>

#include "cluster/prepared_command.h"

namespace cluster {

operating::Result<std::string> ProgramLookups::Find(const std::string& name) {
  // A name with a slash is taken as it is: nothing to remember.
  if (name.find('/') != std::string::npos) return LookPath(name);
  const char* pathVariable = std::getenv("PATH");
  for (const Entry& entry : entries_) {
    if (entry.name == name && entry.pathSet == (pathVariable != nullptr) &&
        (pathVariable == nullptr || entry.path == pathVariable)) {
      return entry.found;
    }
  }
  operating::Result<std::string> found = LookPath(name);
  entries_.push_back(Entry{name, pathVariable != nullptr, pathVariable != nullptr ? pathVariable : "", found});
  return found;
}

}  // namespace cluster
