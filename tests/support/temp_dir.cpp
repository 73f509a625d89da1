#include "support/temp_dir.h"

#include <cstdlib>
#include <stdexcept>
#include <system_error>

#include "operating/real_operations.h"

namespace testsupport {

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/tuvo-test-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) throw std::system_error(errno, std::generic_category(), "mkdtemp");
  path_ = pattern;
}

// A destructor has no one to tell; what is left lies under the system's
// temporary directory.
TempDir::~TempDir() { (void)operating::real::RemoveTree(path_); }

}  // namespace testsupport
