// A child process ready to be started: its argument vector and the program
// that element 0 names, found through PATH when the command is prepared.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "operating/error.h"

namespace cluster {

class PreparedCommand {
 public:
  PreparedCommand() = default;
  // Resolves args[0] through PATH now (a name with a slash is taken as it
  // is); a failed lookup is remembered and reported when the command runs.
  explicit PreparedCommand(std::vector<std::string> args);

  const std::vector<std::string>& Args() const { return args_; }
  // The program to start; empty when the lookup failed.
  const std::string& Path() const { return path_; }
  // Whether the lookup found the program, and if not, why.
  const operating::Status& Lookup() const { return lookup_; }

 private:
  std::vector<std::string> args_;
  std::string path_;
  operating::Status lookup_;
};

// Finds the program the way a shell would: a name with a slash as it is,
// any other name in the first directory of PATH holding an executable file
// of that name. The error reads: exec: "name": executable file not found in $PATH
operating::Result<std::string> LookPath(const std::string& name);

}  // namespace cluster
