#include "cmd/run_report_file.h"

#include <fcntl.h>
#include <linux/capability.h>
#include <linux/magic.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include <fmt/format.h>

#include "cmd/planted_link.h"
#include "operating/standard_descriptors.h"
#include "operating/streams.h"
#include "operating/system.h"
#include "util/path_parts.h"

namespace cmd {

namespace {

// The reason in plain words for the cases an operator meets most; null for
// the others, which get the system's text.
const char* plainReason(int errnum) {
  switch (errnum) {
    case ENOENT:
      return "no such directory";
    case EISDIR:
      return "it is a directory";
    case ENOTDIR:
      return "a part of the path is not a directory";
    case EBADF:
      return "not an open descriptor";
    default:
      return nullptr;
  }
}

std::string reasonOf(int errnum) {
  const char* plain = plainReason(errnum);
  return plain != nullptr ? plain : operating::DescribeErrno(errnum);
}

void say(std::string_view text) { (void)operating::WriteAll(STDERR_FILENO, text.data(), text.size()); }

// The refusal of what belongs to another user in a sticky directory.
constexpr const char* anotherUsersText = "it is another user's, in a sticky directory";
constexpr const char* anotherUsersLinkText = "a part of the path is another user's link, in a sticky directory";

// What is at the report's path, as the report is to treat it.
struct Target {
  enum Kind { Replaced, Opened, Descriptor, Refused } kind = Replaced;
  // Opened: the path to open; Descriptor: the descriptor of ours it names.
  std::string path;
  int descriptor = -1;
  bool regular = false;
  // Refused: why, as an errno or, when set, in words of its own.
  int errnum = 0;
  const char* reason = nullptr;
};

Target refused(int errnum, const char* reason = nullptr) { return {Target::Refused, "", -1, false, errnum, reason}; }

bool onProc(const std::string& path) {
  struct statfs info {};
  return ::statfs(util::DirectoryOf(path).c_str(), &info) == 0 && info.f_type == PROC_SUPER_MAGIC;
}

// The number of this process's descriptor that a name in /proc stands for
// (/proc/self/fd/N, /proc/PID/fd/N, as /dev/fd/N leads there), open or
// not; -1 for any other path.
int ownDescriptorSlot(const std::string& link) {
  char resolved[PATH_MAX];
  if (::realpath(util::DirectoryOf(link).c_str(), resolved) == nullptr) return -1;
  const std::string directory = resolved;
  const std::string pid = std::to_string(::getpid());
  if (directory != "/proc/" + pid + "/fd" && directory != "/proc/" + pid + "/task/" + pid + "/fd") return -1;
  const std::string name = util::BaseOf(link);
  if (name.empty() || name.size() > 9 || name.find_first_not_of("0123456789") != std::string::npos) return -1;
  return std::atoi(name.c_str());
}

// A FIFO in a sticky directory that neither this user nor the directory's
// owner made: its reader is whoever made it (the rule of the kernel's
// protected_fifos, which an open without O_CREAT never meets).
bool anotherUsersFifo(const std::string& path, const struct stat& fifo) {
  struct stat folder {};
  if (::stat(util::DirectoryOf(path).c_str(), &folder) != 0 || (folder.st_mode & S_ISVTX) == 0) return false;
  return fifo.st_uid != ::geteuid() && fifo.st_uid != folder.st_uid;
}

// Follows the links at the end of path as far as they are root's or this
// user's own: a planted link is never a way into a device. One of this
// process's descriptors is taken only when the caller handed it over.
Target targetOf(const std::string& path) {
  std::string current = path;
  for (int hop = 0; hop < 40; hop++) {
    if (ThroughAnotherUsersLink(current)) return refused(EACCES, anotherUsersLinkText);
    const int slot = ownDescriptorSlot(current);
    if (slot >= 0) {
      if (!operating::OpenAtStart(slot) || ::fcntl(slot, F_GETFD) < 0) return refused(EBADF);
      return {Target::Descriptor, "", slot, false, 0};
    }
    struct stat info {};
    if (::lstat(current.c_str(), &info) != 0) return {};  // nothing there, or the probe will say why
    if (!S_ISLNK(info.st_mode)) {
      if (S_ISREG(info.st_mode)) return {};
      if (S_ISDIR(info.st_mode)) return refused(EISDIR);
      if (S_ISFIFO(info.st_mode) && anotherUsersFifo(current, info)) return refused(EPERM, anotherUsersText);
      return {Target::Opened, current, -1, false, 0};
    }
    if (info.st_uid != 0 && info.st_uid != ::geteuid()) return {};
    if (onProc(current)) {
      // Another process's descriptor, as root may name it.
      struct stat end {};
      const bool regular = ::stat(current.c_str(), &end) == 0 && S_ISREG(end.st_mode);
      return {Target::Opened, current, -1, regular, 0};
    }
    char link[PATH_MAX];
    const ssize_t length = ::readlink(current.c_str(), link, sizeof link - 1);
    if (length < 0) return {};
    const std::string to(link, static_cast<std::size_t>(length));
    if (to.empty() || to.front() != '/') {
      current = util::DirectoryOf(current);
      current += '/';
      current += to;
    } else {
      current = to;
    }
  }
  return refused(ELOOP);
}

bool mayOverrideSticky() {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3]{};
  if (::syscall(SYS_capget, &header, data) != 0) return false;
  return (data[CAP_FOWNER / 32].effective & (1U << (CAP_FOWNER % 32))) != 0;
}

// In a sticky directory (as /tmp) only the file's owner, the directory's,
// or a holder of CAP_FOWNER may replace a file: known now, not at the end.
bool renameRefused(const std::string& path, const std::string& directory) {
  struct stat file {};
  struct stat dir {};
  if (::lstat(path.c_str(), &file) != 0 || ::stat(directory.c_str(), &dir) != 0) return false;
  if ((dir.st_mode & S_ISVTX) == 0) return false;
  const uid_t self = ::geteuid();
  return file.st_uid != self && dir.st_uid != self && !mayOverrideSticky();
}

// A suffix no other run is likely to pick; Start changes it until the name
// is free.
void randomSuffix(std::string& name) {
  static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  unsigned char bytes[6] = {};
  if (::getrandom(bytes, sizeof bytes, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bytes)) {
    const unsigned seed = static_cast<unsigned>(::getpid());
    for (std::size_t i = 0; i < sizeof bytes; i++) bytes[i] = static_cast<unsigned char>(seed >> (i * 5));
  }
  for (std::size_t i = 0; i < sizeof bytes; i++) name[name.size() - 6 + i] = alphabet[bytes[i] % 62];
}

}  // namespace

RunReportFile::RunReportFile(std::string path)
    : path_(std::move(path)),
      directory_(util::DirectoryOf(path_)),
      failurePrefix_(fmt::format("cannot write {} file {}: ", ReportVariable, path_)),
      temporaryName_(fmt::format("{}/.{}.XXXXXX", directory_, util::BaseOf(path_))) {
  randomSuffix(temporaryName_);
}

operating::Error RunReportFile::Failure(int errnum) const {
  return operating::Error(failurePrefix_ + reasonOf(errnum), errnum);
}

operating::Result<RunReportFile> RunReportFile::Open(const std::string& path) {
  RunReportFile file(path);
  if (path.empty() || path.back() == '/') return file.Failure(EISDIR);
  const Target target = targetOf(path);
  switch (target.kind) {
    case Target::Refused:
      if (target.reason != nullptr) return operating::Error(file.failurePrefix_ + target.reason, target.errnum);
      return file.Failure(target.errnum);
    case Target::Descriptor:
      file.direct_ = operating::FileDescriptor(::fcntl(target.descriptor, F_DUPFD_CLOEXEC, 3));
      if (!file.Direct()) return file.Failure(errno);
      return file;
    case Target::Opened: {
      // As a shell's redirection: a FIFO waits here for its reader. A
      // regular file behind another process's descriptor keeps what it has.
      const int flags = O_WRONLY | O_NOCTTY | O_CLOEXEC | (target.regular ? O_APPEND : 0);
      file.direct_ = operating::FileDescriptor(::open(target.path.c_str(), flags));
      if (!file.Direct()) {
        const int errnum = errno;
        // A socket takes a connection, not a file's writes.
        struct stat end {};
        if (::stat(target.path.c_str(), &end) == 0 && S_ISSOCK(end.st_mode)) {
          return operating::Error(file.failurePrefix_ + "it is a socket", errnum);
        }
        return file.Failure(errnum);
      }
      return file;
    }
    case Target::Replaced:
      break;
  }
  if (renameRefused(path, file.directory_)) {
    return operating::Error(file.failurePrefix_ + anotherUsersText, EPERM);
  }
  // The one sure test that the directory takes a new file, for root on a
  // read-only file system too: make one and take it away again.
  if (file.Start() < 0) return file.Failure(errno);
  file.Drop();
  return file;
}

int RunReportFile::Start() {
  if (Direct()) return direct_.Get();
  Drop();
  for (int attempt = 0; attempt < 100; attempt++) {
    const int fd = ::open(temporaryName_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) {
      temporary_ = operating::FileDescriptor(fd);
      return fd;
    }
    if (errno != EEXIST) return -1;
    // The next name, without allocating: step the last character on.
    char& last = temporaryName_.back();
    last = last == 'z' ? '0' : last == '9' ? 'A' : last == 'Z' ? 'a' : static_cast<char>(last + 1);
  }
  errno = EEXIST;
  return -1;
}

int RunReportFile::Finish() {
  if (Direct()) return 0;
  int errnum = 0;
  if (::fsync(temporary_.Get()) != 0) errnum = errno;
  if (temporary_.Close() != 0 && errnum == 0) errnum = errno;
  if (errnum == 0 && ::rename(temporaryName_.c_str(), path_.c_str()) != 0) errnum = errno;
  if (errnum != 0) {
    ::unlink(temporaryName_.c_str());
    return errnum;
  }
  // The rename itself lasts only once the directory is on disk too.
  const int directory = ::open(directory_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (directory >= 0) {
    ::fsync(directory);
    ::close(directory);
  }
  return 0;
}

void RunReportFile::SayFailure(int errnum) const {
  char reason[128] = "errno";
  const char* plain = plainReason(errnum);
  const char* system = plain != nullptr ? plain : ::strerrordesc_np(errnum);
  if (system != nullptr) {
    std::size_t i = 0;
    for (; system[i] != '\0' && i + 1 < sizeof reason; i++) {
      const char c = system[i];
      reason[i] = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    }
    reason[i] = '\0';
  }
  say("Error: ");
  say(failurePrefix_);
  say(reason);
  say("\n");
}

void RunReportFile::Drop() {
  if (!temporary_.Valid()) return;
  temporary_.Close();
  ::unlink(temporaryName_.c_str());
}

}  // namespace cmd
