// What LookPath found for each program name under each PATH, remembered
// for the many commands of one list that all run the same program (ssh,
// bash): the search walks the directories of PATH once, not once a host.
#pragma once

#include <string>
#include <vector>

#include "operating/error.h"

namespace cluster {

class ProgramLookups {
 public:
  // LookPath(name), from memory when name was looked up before under the
  // PATH of now.
  operating::Result<std::string> Find(const std::string& name);

 private:
  struct Entry {
    std::string name;
    // The PATH it was looked up under; unset and empty differ.
    bool pathSet;
    std::string path;
    operating::Result<std::string> found;
  };
  // A list runs one or two programs: a search beats a map.
  std::vector<Entry> entries_;
};

}  // namespace cluster
