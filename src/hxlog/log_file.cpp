// The log directory, the day's log file in it, and the logger that writes there.
#include "hxlog/log_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/printf.h>

#include "hxlog/local_time.h"
#include "hxlog/log_file_owners.h"
#include "hxlog/logger.h"
#include "operating/streams.h"

namespace hxlog {

namespace {

// The open must neither wait for a reader (a named pipe) nor take a
// terminal as ours, nor follow a symbolic link unchecked.
constexpr int appendFlags = O_WRONLY | O_CREAT | O_APPEND;
constexpr int safeOpenFlags = appendFlags | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW;

[[noreturn]] void refuseLogFile(const std::string& path, const std::string& reason) {
  hxlog::abort(fmt::sprintf("Cannot open log file %s: %s", path, reason));
}

// Ends the run when what the open reached is not a regular file.
void refuseUnlessRegular(const std::string& path, const operating::FileInfo& info) {
  if (!info.IsRegular()) refuseLogFile(path, fmt::sprintf("it is %s, not a regular file", FileKind(info)));
}

// Whoever may write to the log directory can swap the day's file for a
// hard link to any file, and whoever may write to the file can forge its
// lines. The group may write: under user private groups it is the user's own.
bool othersMayWrite(const operating::FileInfo& info) { return (info.Mode & S_IWOTH) != 0; }

std::string othersMayWriteText(const operating::FileInfo& info) {
  return fmt::sprintf("others may write to it (mode %04o)", info.Mode & 07777);
}

// Ends the run when the file that was opened is not one that root or the
// user keeps to themselves.
void refuseUntrustedFile(const std::string& path, const operating::FileInfo& info, const LogOwners& owners) {
  if (!owners.Trusts(info.Uid)) {
    refuseLogFile(path,
                  fmt::sprintf("it is owned by %s, not by %s", owners.Describe(info.Uid), owners.DescribeTrusted()));
  }
  if (othersMayWrite(info)) refuseLogFile(path, othersMayWriteText(info));
}

// An open that failed: a named pipe or socket without a reader gives
// ENXIO, and is named for what it is; every other failure keeps the
// system's own text.
[[noreturn]] void refuseFailedOpen(const std::string& path, const operating::Error& failure, bool followed) {
  if (failure.Errnum() == ENXIO) {
    auto info = followed ? operating::System->Stat(path) : operating::System->Lstat(path);
    if (info) refuseUnlessRegular(path, *info);
  }
  hxlog::abort(failure.Message());
}

// Follows the symbolic link at path when root or the user owns it, and
// makes sure the link that was checked is the one that was opened.
std::shared_ptr<operating::WriteCloser> openThroughLink(const std::string& path, const operating::Error& loop,
                                                        const LogOwners& owners) {
  auto link = operating::System->Lstat(path);
  // Not a link after all: too many links on the way to its folder.
  if (!link || !link->IsSymlink()) hxlog::abort(loop.Message());
  if (!owners.Trusts(link->Uid)) {
    refuseLogFile(path, fmt::sprintf("it is a symbolic link owned by %s, not by %s", owners.Describe(link->Uid),
                                     owners.DescribeTrusted()));
  }
  auto file = operating::System->OpenFileWrite(path, safeOpenFlags & ~O_NOFOLLOW, 0644);
  if (!file) refuseFailedOpen(path, file.error(), true);
  auto after = operating::System->Lstat(path);
  if (!after || !after->IsSymlink() || !after->SameFileAs(*link) || after->Uid != link->Uid) {
    refuseLogFile(path, "the symbolic link changed while it was opened");
  }
  return std::move(file).value();
}

std::shared_ptr<operating::WriteCloser> openLogFileFor(const std::string& path, const LogOwners& owners) {
  auto file = operating::System->OpenFileWrite(path, safeOpenFlags, 0644);
  std::shared_ptr<operating::WriteCloser> stream;
  if (file) {
    stream = std::move(file).value();
  } else if (file.error().Errnum() == ELOOP) {
    stream = openThroughLink(path, file.error(), owners);
  } else {
    refuseFailedOpen(path, file.error(), false);
  }
  // What was opened, not what the path names now.
  auto info = stream->Stat();
  if (!info) hxlog::abort(fmt::sprintf("Cannot stat log file %s: %s", path, info.error().Message()));
  refuseUnlessRegular(path, *info);
  refuseUntrustedFile(path, *info, owners);
  if (operating::Status cleared = stream->ClearNonBlocking(); !cleared.ok()) {
    hxlog::abort(fmt::sprintf("Cannot open log file %s: %s", path, cleared.error().Message()));
  }
  return stream;
}

}  // namespace

void InitializeLogging(const std::string& program, const std::string& directory) {
  if (logger != nullptr) return;
  auto user = operating::System->CurrentUser();
  if (!user) {
    hxlog::abort(fmt::sprintf("Cannot look up the current user (uid %d): %s", ::getuid(), user.error().Message()));
  }
  const LogOwners owners(*user);
  std::string logDirectory = directory.empty() ? fmt::sprintf("%s/hxAdminLogs", user->HomeDir) : directory;
  createLogDirectory(logDirectory);
  checkLogDirectoryOwner(logDirectory, owners);
  std::string path = GenerateLogFileName(program, logDirectory);
  auto file = openLogFileFor(path, owners);
  logger = NewLogger(operating::NewStandardOutput(), operating::NewStandardError(), std::move(file), path,
                     VerbosityInfo, program);
}

std::string GenerateLogFileName(const std::string& program, const std::string& directory) {
  return fmt::sprintf("%s/%s_%s.log", directory, program, formatLogDate(operating::System->Now()));
}

void createLogDirectory(const std::string& directory) {
  auto info = operating::System->Stat(directory);
  if (!info) {
    if (operating::System->IsNotFound(info.error())) {
      if (operating::Status made = operating::System->MakeDirectories(directory, 0755); !made.ok()) {
        hxlog::abort(fmt::sprintf("Cannot create log directory %s: %s", directory, made.error().Message()));
      }
      return;
    }
    hxlog::abort(fmt::sprintf("Cannot stat log directory %s: %s", directory, info.error().Message()));
  }
  if (!info->IsDir()) hxlog::abort(fmt::sprintf("%s is a file, not a directory", directory));
}

void checkLogDirectoryOwner(const std::string& directory, const LogOwners& owners) {
  auto refuse = [&](const std::string& reason) {
    hxlog::abort(fmt::sprintf("Cannot use log directory %s: %s", directory, reason));
  };
  auto entry = operating::System->Lstat(directory);
  if (!entry) hxlog::abort(fmt::sprintf("Cannot stat log directory %s: %s", directory, entry.error().Message()));
  if (entry->IsSymlink()) {
    if (!owners.Trusts(entry->Uid)) {
      refuse(fmt::sprintf("it is a symbolic link owned by %s, not by %s", owners.Describe(entry->Uid),
                          owners.DescribeTrusted()));
    }
    entry = operating::System->Stat(directory);
    if (!entry) hxlog::abort(fmt::sprintf("Cannot stat log directory %s: %s", directory, entry.error().Message()));
  }
  if (!owners.Trusts(entry->Uid)) {
    refuse(fmt::sprintf("it is owned by %s, not by %s", owners.Describe(entry->Uid), owners.DescribeTrusted()));
  }
  if (othersMayWrite(*entry)) refuse(othersMayWriteText(*entry));
}

std::shared_ptr<operating::WriteCloser> openLogFile(const std::string& path) {
  auto user = operating::System->CurrentUser();
  return openLogFileFor(path, user ? LogOwners(*user) : LogOwners(operating::UserRecord{}));
}

}  // namespace hxlog
