// File information and permission bits.
#include <sys/stat.h>

#include <cerrno>

#include "operating/real_operations.h"

namespace operating {

// Turns stat records into FileInfo values, whose type tests read the file-type bits kept in Mode
// beside the permission bits; failed system calls come back as errors that carry path and errno.
bool FileInfo::IsDir() const { return S_ISDIR(Mode); }
bool FileInfo::IsRegular() const { return S_ISREG(Mode); }
bool FileInfo::IsSymlink() const { return S_ISLNK(Mode); }

namespace real {

FileInfo NewFileInfo(const std::string& path, const struct stat& info) {
  // Trailing slashes are dropped first, so "/var/log/" becomes "/var/log" and gives "log"; a path
  // of slashes alone, or an empty one, becomes "/".
  std::size_t end = path.find_last_not_of('/');
  std::string trimmed = end == std::string::npos ? "/" : path.substr(0, end + 1);
  std::size_t slash = trimmed.rfind('/');
  // The root keeps its slash here, as the part after it would be an empty name.
  std::string name = slash == std::string::npos || trimmed == "/" ? trimmed : trimmed.substr(slash + 1);
  return FileInfo{
      name,         static_cast<std::int64_t>(info.st_size), info.st_mode, info.st_uid, info.st_dev, info.st_ino,
      info.st_nlink};
}

Result<FileInfo> Stat(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return PathError("stat", path, errno);
  // The name comes from the path as given, so a followed link keeps its own name beside its
  // target's data.
  return NewFileInfo(path, info);
}

Result<FileInfo> Lstat(const std::string& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return PathError("lstat", path, errno);
  return NewFileInfo(path, info);
}

Status Chmod(const std::string& path, mode_t mode) {
  if (::chmod(path.c_str(), mode) != 0) return PathError("chmod", path, errno);
  return Ok();
}

}  // namespace real

}  // namespace operating
