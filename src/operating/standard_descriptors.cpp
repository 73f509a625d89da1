#include "operating/standard_descriptors.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <set>

namespace operating {

namespace {

bool isClosed(int fd) { return ::fcntl(fd, F_GETFD) == -1 && errno == EBADF; }

std::set<int>& openAtStart() {
  static std::set<int> descriptors;
  return descriptors;
}

// Without /proc, the descriptors that a caller plausibly hands over.
constexpr int probedWithoutProc = 1024;

}  // namespace

void NoteDescriptorsOpenAtStart() {
  std::set<int>& noted = openAtStart();
  noted.clear();
  DIR* listing = ::opendir("/proc/self/fd");
  if (listing == nullptr) {
    for (int fd = 0; fd < probedWithoutProc; fd++) {
      if (!isClosed(fd)) noted.insert(fd);
    }
    return;
  }
  const int own = ::dirfd(listing);
  while (const dirent* entry = ::readdir(listing)) {
    if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
    const int fd = std::atoi(entry->d_name);
    if (fd != own) noted.insert(fd);
  }
  ::closedir(listing);
}

bool OpenAtStart(int fd) { return openAtStart().count(fd) != 0; }

void ReopenClosedStandardDescriptors() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (!isClosed(fd)) continue;
    // The lowest free descriptor is taken, which is fd itself since every
    // lower one is open by now; dup2 covers the case where it is not.
    int opened = ::open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
    if (opened < 0 || opened == fd) continue;
    ::dup2(opened, fd);
    ::close(opened);
  }
}

void IgnoreBrokenPipes() {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  ::sigaction(SIGPIPE, &ignore, nullptr);
}

}  // namespace operating
