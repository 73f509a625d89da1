#include "support/open_descriptors.h"

#include <dirent.h>

namespace testsupport {

std::size_t OpenDescriptors() {
  std::size_t count = 0;
  if (DIR* dir = ::opendir("/proc/self/fd")) {
    while (::readdir(dir) != nullptr) ++count;
    ::closedir(dir);
    count -= 3;  // ".", ".." and the directory's own descriptor
  }
  return count;
}

}  // namespace testsupport
