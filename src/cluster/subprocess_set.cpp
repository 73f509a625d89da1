#include "cluster/subprocess_set.h"

#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace cluster {

namespace {

// A descriptor that becomes readable when the child ends, so a child that
// closed its outputs early is waited for without blocking the others.
int openExitNotice(pid_t pid) {
#ifdef SYS_pidfd_open
  return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
  (void)pid;
  errno = ENOSYS;
  return -1;
#endif
}

struct Pending {
  Subprocess* child;
  int exitNotice = -1;
};

enum class Source { Output, ExitNotice };

struct Watch {
  std::size_t pending;
  Source source;
};

}  // namespace

void SubprocessSet::WaitAll() {
  std::vector<Pending> pending;
  pending.reserve(children_.size());
  for (Subprocess* child : children_) pending.push_back({child});

  std::vector<pollfd> fds;
  std::vector<Watch> watches;
  while (!pending.empty()) {
    // Drop the children that are done; give the rest their descriptors.
    std::vector<Pending> still;
    still.reserve(pending.size());
    for (Pending& entry : pending) {
      Subprocess* child = entry.child;
      if (child->OutputsClosed() && entry.exitNotice < 0 && !child->TryReap()) {
        entry.exitNotice = openExitNotice(child->Pid());
        if (entry.exitNotice < 0) child->Reap();
      }
      if (child->OutputsClosed() && child->Reaped()) {
        if (entry.exitNotice >= 0) ::close(entry.exitNotice);
        continue;
      }
      still.push_back(entry);
    }
    pending.swap(still);

    fds.clear();
    watches.clear();
    for (std::size_t i = 0; i < pending.size(); ++i) {
      Subprocess* child = pending[i].child;
      for (int fd : {child->StdoutFd(), child->StderrFd()}) {
        if (fd < 0) continue;
        fds.push_back({fd, POLLIN, 0});
        watches.push_back({i, Source::Output});
      }
      if (pending[i].exitNotice >= 0) {
        fds.push_back({pending[i].exitNotice, POLLIN, 0});
        watches.push_back({i, Source::ExitNotice});
      }
    }
    if (fds.empty()) continue;

    if (::ppoll(fds.data(), fds.size(), nullptr, nullptr) < 0 && errno != EINTR) {
      // More descriptors than the open-file limit lets one call watch:
      // watch them a slice at a time, with a short wait each, rather than hang.
      constexpr std::size_t slice = 1024;
      for (std::size_t from = 0; from < fds.size(); from += slice) {
        std::size_t count = std::min(slice, fds.size() - from);
        ::poll(fds.data() + from, count, 10);
      }
    }
    for (std::size_t k = 0; k < fds.size(); ++k) {
      if (fds[k].revents == 0) continue;
      Pending& entry = pending[watches[k].pending];
      if (watches[k].source == Source::Output) {
        entry.child->OnReadable(fds[k].fd);
      } else if (entry.child->TryReap()) {
        ::close(entry.exitNotice);
        entry.exitNotice = -1;
      }
    }
  }
}

}  // namespace cluster
