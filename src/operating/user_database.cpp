// Entries of the system's user database: the current user's (by the real
// user id, never the environment) and any other user id's.
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include <fmt/format.h>

#include "operating/real_operations.h"

namespace operating::real {

Result<UserRecord> CurrentUser() { return LookupUser(::getuid()); }

Result<UserRecord> LookupUser(uid_t uid) {
  long suggested = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(suggested > 0 ? static_cast<std::size_t>(suggested) : 1024);
  struct passwd entry {};
  struct passwd* found = nullptr;
  for (;;) {
    int rc = ::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found);
    if (rc == ERANGE && buffer.size() < (1u << 20)) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    if (rc == EINTR) continue;
    if (rc != 0) return Error(fmt::format("user: lookup userid {}: {}", uid, DescribeErrno(rc)), rc);
    break;
  }
  if (found == nullptr) return Error(fmt::format("user: unknown userid {}", uid));
  return UserRecord{std::to_string(entry.pw_uid), std::to_string(entry.pw_gid), entry.pw_name,
                    entry.pw_gecos ? entry.pw_gecos : "", entry.pw_dir ? entry.pw_dir : ""};
}

}  // namespace operating::real
