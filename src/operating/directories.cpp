// Making and removing directories.
#include <ftw.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>

#include "operating/real_operations.h"

namespace operating::real {

namespace {

// stat follows symbolic links, so a link to a directory counts as one.
bool isDirectory(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// The parent of path, without trailing slashes; empty when path has none.
std::string parentOf(const std::string& path) {
  std::size_t end = path.size();
  while (end > 1 && path[end - 1] == '/') --end;
  // For "/a//b/", the search starts at the b and finds the second slash of the pair; the loop
  // below then backs over the first, giving "/a".
  std::size_t slash = path.rfind('/', end - 1);
  if (slash == std::string::npos) return "";
  while (slash > 0 && path[slash - 1] == '/') --slash;
  return path.substr(0, slash == 0 ? 1 : slash);
}

}  // namespace

Status MakeDirectories(const std::string& path, mode_t mode) {
  struct stat info {};
  if (::stat(path.c_str(), &info) == 0) {
    if (S_ISDIR(info.st_mode)) return Ok();
    return PathError("mkdir", path, ENOTDIR);
  }
  std::string parent = parentOf(path);
  // The root is its own parent, so this comparison ends the recursion there; an empty parent ends
  // it for a relative path.
  if (!parent.empty() && parent != path) {
    if (Status made = MakeDirectories(parent, mode); !made.ok()) return made;
  }
  if (::mkdir(path.c_str(), mode) != 0) {
    // Saved first, because the stat inside isDirectory may overwrite errno.
    int errnum = errno;
    // Another process may have made it meanwhile.
    if (isDirectory(path)) return Ok();
    return PathError("mkdir", path, errnum);
  }
  return Ok();
}

Status Remove(const std::string& path) {
  if (::remove(path.c_str()) != 0) return PathError("remove", path, errno);
  return Ok();
}

namespace {

// nftw passes no user data, so the first failure is kept per thread.
thread_local int removeErrno = 0;
thread_local std::string removeFailedPath;

// An entry that is already gone counts as removed. Returning 1 stops the walk and tells RemoveTree
// that the thread's saved path and errno describe the failure.
int removeEntry(const char* path, const struct stat*, int, struct FTW*) {
  if (::remove(path) != 0 && errno != ENOENT) {
    removeErrno = errno;
    removeFailedPath = path;
    return 1;
  }
  return 0;
}

}  // namespace

Status RemoveTree(const std::string& path) {
  struct stat info {};
  // lstat looks at a symbolic link itself, so a dangling one is still found and removed.
  if (::lstat(path.c_str(), &info) != 0) {
    if (errno == ENOENT) return Ok();
    return PathError("remove", path, errno);
  }
  removeErrno = 0;
  // FTW_DEPTH visits a directory after its contents, since remove needs it empty; FTW_PHYS does
  // not follow links, so their targets stay.
  int rc = ::nftw(path.c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS);
  if (rc == 1) return PathError("remove", removeFailedPath, removeErrno);
  // Any other nonzero result is nftw's own failure, reported through errno.
  if (rc != 0) return PathError("remove", path, errno);
  return Ok();
}

}  // namespace operating::real
