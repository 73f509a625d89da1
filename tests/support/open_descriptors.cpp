#include "support/open_descriptors.h"

#include <dirent.h>

#include <cstdlib>
#include <set>

namespace testsupport {

rlim_t OpenFileLimitLeaving(std::size_t free) {
  std::set<long> open;
  if (DIR* dir = ::opendir("/proc/self/fd")) {
    int own = ::dirfd(dir);
    while (const dirent* entry = ::readdir(dir)) {
      if (entry->d_name[0] == '.') continue;
      long fd = std::strtol(entry->d_name, nullptr, 10);
      if (fd != own) open.insert(fd);
    }
    ::closedir(dir);
  }
  // The limit is the number of the first unused descriptor past the
  // `free` unused ones.
  long fd = 0;
  for (std::size_t unused = 0;; ++fd) {
    if (open.count(fd) != 0) continue;
    if (unused++ == free) break;
  }
  return static_cast<rlim_t>(fd);
}

}  // namespace testsupport
