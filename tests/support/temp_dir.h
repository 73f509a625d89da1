// A fresh directory under the system's temporary directory, removed with
// everything in it at the end of the scope.
#pragma once

#include <string>

namespace testsupport {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& Path() const { return path_; }
  // Path() + "/" + relative.
  std::string Join(const std::string& relative) const { return path_ + "/" + relative; }
  std::string operator/(const std::string& relative) const { return Join(relative); }

 private:
  std::string path_;
};

}  // namespace testsupport
