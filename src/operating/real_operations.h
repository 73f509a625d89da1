// The real operating-system operations behind the entries of the system
// table. Everything else reaches them through `operating::System`, so that
// tests can replace them; only the table and the seam's own tests name these.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "operating/system.h"

namespace operating::real {

// The user database entry of the real user id; an error naming the id when
// there is none.
Result<UserRecord> CurrentUser();
// The user database entry of uid; an error naming the id when there is none.
Result<UserRecord> LookupUser(uid_t uid);

std::string Getenv(const std::string& name);
std::pair<std::string, bool> GetenvIfSet(const std::string& name);
int Getpid();
Result<std::string> Hostname();
TimePoint Now();
[[noreturn]] void Exit(int status);
// The TZ setting, or "Local" when it is unset or empty.
std::string LocalZone();

// True exactly for "no such file or directory".
bool IsNotFound(const Error& error);

// Like mkdir -p: each missing component made with mode (less the umask).
Status MakeDirectories(const std::string& path, mode_t mode);
// The information in a stat record; the name is path's last component.
FileInfo NewFileInfo(const std::string& path, const struct stat& info);
// The information of path, following symbolic links.
Result<FileInfo> Stat(const std::string& path);
// The information of path itself, a symbolic link not followed.
Result<FileInfo> Lstat(const std::string& path);
Status Chmod(const std::string& path, mode_t mode);
// Removes a file or an empty directory.
Status Remove(const std::string& path);
// Removes path and everything below it; a missing path is no error.
Status RemoveTree(const std::string& path);
Result<std::string> ReadFile(const std::string& path);
// The paths matching a shell pattern, sorted; none is no error.
Result<std::vector<std::string>> Glob(const std::string& pattern);
// Creates a new file in dir (the temporary directory when empty) whose name
// is pattern with random characters in place of its last "*", or appended.
Result<std::pair<std::string, std::shared_ptr<WriteCloser>>> CreateTempFile(const std::string& dir,
                                                                            const std::string& pattern);

}  // namespace operating::real
