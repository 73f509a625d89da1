// An environment for child processes other than our own: ours as it is at
// the moment it is made, with some variables set to fixed values.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace cluster {

class ChildEnvironment {
 public:
  // Copies this process's environment, leaving out every entry of the names
  // given, and adds them with the values given, in that order.
  explicit ChildEnvironment(const std::vector<std::pair<std::string, std::string>>& settings);
  ChildEnvironment(const ChildEnvironment&) = delete;
  ChildEnvironment& operator=(const ChildEnvironment&) = delete;

  // NAME=value entries, for execve; valid as long as this object lives.
  char* const* Entries() const { return pointers_.data(); }

 private:
  std::vector<std::string> entries_;
  std::vector<char*> pointers_;
};

}  // namespace cluster
