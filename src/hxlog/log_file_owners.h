// Whose log directory and links the logger writes through: only root's and
// the user's own, the rule of sshd's StrictModes and of the kernel's
// protected_symlinks. Anyone else who owns them could point the lines of a
// root run at any file.
#pragma once

#include <sys/types.h>

#include <string>

#include "operating/system.h"

namespace hxlog {

class LogOwners {
 public:
  // Root and the user of the record (its user id, else the real user id).
  explicit LogOwners(const operating::UserRecord& user);

  bool Trusts(uid_t owner) const { return owner == 0 || owner == user_; }
  // "mallory (uid 1001)", or "uid 1001" when the user database has no name.
  std::string Describe(uid_t owner) const;
  // "root", or "root or dbadmin" for another user.
  std::string DescribeTrusted() const;

 private:
  uid_t user_;
  std::string userName_;
};

// What a file is, for a text: "a directory", "a named pipe", "a socket",
// "a character device", "a block device", "a symbolic link".
std::string FileKind(const operating::FileInfo& info);

}  // namespace hxlog
