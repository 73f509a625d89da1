// The process-wide table of operating-system operations. Every caller reads
// the entry it needs from `System` at the moment of the call, so a test can
// replace one entry, or the whole table, and the next call sees it.
#pragma once

#include <sys/types.h>

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "operating/error.h"

namespace operating {

struct FileInfo {
  std::string Name;
  std::int64_t Size = 0;
  mode_t Mode = 0;
  // The owner, and the device and inode that tell one file from another.
  uid_t Uid = 0;
  dev_t Device = 0;
  ino_t Inode = 0;
  // The names it has in directories: 0 once it was deleted while open. A
  // file described by hand has its one name.
  nlink_t Links = 1;
  bool IsDir() const;
  bool IsRegular() const;
  bool IsSymlink() const;
  bool SameFileAs(const FileInfo& other) const { return Device == other.Device && Inode == other.Inode; }
};

// A stream that can be written and closed (the open log file, standard output).
class WriteCloser {
 public:
  virtual ~WriteCloser() = default;
  virtual Result<std::size_t> Write(std::string_view data) = 0;
  virtual Status Close() = 0;
  // Whether the stream is a terminal; one without a descriptor is not.
  virtual bool IsTerminal() const { return false; }
  // The information of the open file behind the stream (fstat); a stream
  // without one gives an error.
  virtual Result<FileInfo> Stat() const { return Error("stat: the stream has no file", ENOTSUP); }
  // Makes writes wait again after an open that must not (O_NONBLOCK);
  // nothing to do for a stream without a descriptor.
  virtual Status ClearNonBlocking() { return Ok(); }
};

// A stream that can be read from its position or at an offset, and closed.
class ReadCloserAt {
 public:
  virtual ~ReadCloserAt() = default;
  virtual Result<std::size_t> Read(char* buffer, std::size_t size) = 0;
  virtual Result<std::size_t> ReadAt(char* buffer, std::size_t size, std::int64_t offset) = 0;
  virtual Status Close() = 0;
};

// The fields of a user database entry, as texts.
struct UserRecord {
  std::string Uid;
  std::string Gid;
  std::string Username;
  std::string Name;
  std::string HomeDir;
};

// A point in time; callers format it in local time.
using TimePoint = std::chrono::system_clock::time_point;

// Entries marked "never called" are kept so that the table offers the
// usual operations; nothing in this program reaches them through it, so
// changing one affects only its own tests.
struct SystemFunctions {
  // Never called.
  std::function<Status(const std::string& path, mode_t mode)> Chmod;
  std::function<Result<UserRecord>()> CurrentUser;
  // Never called: the program ends through exit(3) or by a signal.
  std::function<void(int status)> Exit;
  std::function<std::string(const std::string& name)> Getenv;
  std::function<int()> Getpid;
  // Never called.
  std::function<Result<std::vector<std::string>>(const std::string& pattern)> Glob;
  std::function<Result<std::string>()> Hostname;
  std::function<bool(const Error& error)> IsNotFound;
  // The value and whether the variable is set at all. Never called.
  std::function<std::pair<std::string, bool>(const std::string& name)> GetenvIfSet;
  std::function<Status(const std::string& path, mode_t mode)> MakeDirectories;
  std::function<TimePoint()> Now;
  // Never called.
  std::function<Result<std::shared_ptr<ReadCloserAt>>(const std::string& path, int flags, mode_t mode)> OpenFileRead;
  std::function<Result<std::shared_ptr<WriteCloser>>(const std::string& path, int flags, mode_t mode)> OpenFileWrite;
  // Never called.
  std::function<Result<std::string>(const std::string& path)> ReadFile;
  // Never called.
  std::function<Status(const std::string& path)> Remove;
  // Never called.
  std::function<Status(const std::string& path)> RemoveTree;
  std::function<Result<FileInfo>(const std::string& path)> Stat;
  // The information of path itself: a symbolic link is not followed.
  std::function<Result<FileInfo>(const std::string& path)> Lstat;
  // The user database entry of a user id.
  std::function<Result<UserRecord>(uid_t uid)> LookupUser;
  // The confirmation reads its answer here.
  std::shared_ptr<ReadCloserAt> Stdin;
  // Never written through the table: the logger and the confirmation write
  // to descriptor 1 with writers of their own.
  std::shared_ptr<WriteCloser> Stdout;
  // Creates and opens a new file in dir whose name starts with pattern.
  // Never called.
  std::function<Result<std::pair<std::string, std::shared_ptr<WriteCloser>>>(const std::string& dir,
                                                                             const std::string& pattern)>
      CreateTempFile;
  // The local time zone's name (the TZ setting, or "Local"). Never read
  // through the table: local times come from the C library's own zone.
  std::string LocalZone;
};

// The table every caller goes through. Set before any other start-up code
// runs and never replaced by the program itself.
extern std::shared_ptr<SystemFunctions> System;

// A table whose every entry is the real system operation.
std::shared_ptr<SystemFunctions> InitializeSystemFunctions();

// The real file-opening operations, also reachable through the table.
Result<std::shared_ptr<ReadCloserAt>> OpenFileRead(const std::string& path, int flags, mode_t mode);
Result<std::shared_ptr<WriteCloser>> OpenFileWrite(const std::string& path, int flags, mode_t mode);

// The system's lower-case description of an error number, independent of
// the locale, e.g. "no such file or directory"; "errno N" for a number the
// system has no description for.
std::string DescribeErrno(int errnum);

// A path error: "<op> <path>: <lower-case system description>", keeping errnum.
Error PathError(const std::string& op, const std::string& path, int errnum);

}  // namespace operating
