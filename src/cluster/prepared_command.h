// A child process ready to be started: its argument vector, the program
// that element 0 names, found through PATH when the command is prepared,
// and the environment it gets.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cluster/child_environment.h"
#include "cluster/program_lookups.h"
#include "operating/error.h"

namespace cluster {

class PreparedCommand {
 public:
  PreparedCommand() = default;
  // Resolves args[0] through PATH now (a name with a slash is taken as it
  // is); a failed lookup is remembered and reported when the command runs.
  explicit PreparedCommand(std::vector<std::string> args);
  // The same, taking the lookup from lookups.
  PreparedCommand(std::vector<std::string> args, ProgramLookups& lookups);

  const std::vector<std::string>& Args() const { return args_; }
  // The program to start; empty when the lookup failed.
  const std::string& Path() const { return path_; }
  // Whether the lookup found the program, and if not, why.
  const operating::Status& Lookup() const { return lookup_; }
  // The child gets environment in place of ours; one environment may serve
  // many commands.
  void SetEnvironment(std::shared_ptr<const ChildEnvironment> environment) { environment_ = std::move(environment); }
  // What the child gets, or null for our own environment.
  const ChildEnvironment* Environment() const { return environment_.get(); }
  char* const* EnvironmentEntries() const { return environment_ ? environment_->Entries() : nullptr; }

 private:
  void takeLookup(operating::Result<std::string> path);

  std::vector<std::string> args_;
  std::string path_;
  operating::Status lookup_;
  std::shared_ptr<const ChildEnvironment> environment_;
};

// Finds the program the way a shell would: a name with a slash as it is,
// any other name in the first directory of PATH holding an executable file
// of that name. The error reads: exec: "name": executable file not found in $PATH
operating::Result<std::string> LookPath(const std::string& name);

}  // namespace cluster
