/*
 * Decides which user besides root counts as a trusted owner, and words owners and file kinds for
 * the refusal messages. The constructor settles the user id once, and the later checks and texts
 * rest on it.
 */
#include "hxlog/log_file_owners.h"

#include <sys/stat.h>
#include <unistd.h>

#include <charconv>

#include <fmt/format.h>

namespace hxlog {

LogOwners::LogOwners(const operating::UserRecord& user) : user_(::getuid()), userName_(user.Username) {
  uid_t parsed = 0;
  const char* end = user.Uid.data() + user.Uid.size();
  auto [stop, failure] = std::from_chars(user.Uid.data(), end, parsed);
  // The whole text must be a number in range: "1001" replaces the real user id, while "12x", "-1"
  // or an empty text leaves it.
  if (failure == std::errc() && stop == end && !user.Uid.empty()) user_ = parsed;
}

std::string LogOwners::Describe(uid_t owner) const {
  auto entry = operating::System->LookupUser(owner);
  if (!entry || entry->Username.empty()) return fmt::format("uid {}", owner);
  return fmt::format("{} (uid {})", entry->Username, owner);
}

std::string LogOwners::DescribeTrusted() const {
  // For root itself the longer form would name the same user twice.
  if (user_ == 0) return "root";
  return "root or " + (userName_.empty() ? fmt::format("uid {}", user_) : userName_);
}

std::string FileKind(const operating::FileInfo& info) {
  // The mask drops the permission bits: 0100644 becomes 0100000, a regular file.
  switch (info.Mode & S_IFMT) {
    case S_IFDIR:
      return "a directory";
    case S_IFIFO:
      return "a named pipe";
    case S_IFSOCK:
      return "a socket";
    case S_IFCHR:
      return "a character device";
    case S_IFBLK:
      return "a block device";
    case S_IFLNK:
      return "a symbolic link";
    case S_IFREG:
      return "a regular file";
    default:
      return "of an unknown kind";
  }
}

}  // namespace hxlog
