#include "cluster/subprocess_set.h"

#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <time.h>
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

// How often to look again for a child whose end no descriptor announces,
// and how long each slice of an oversized watch list may wait.
constexpr timespec retryInterval{0, 50'000'000};
constexpr timespec sliceWait{0, 10'000'000};

// Sends the signals caught since the last call on to every child still
// waited for, each to its whole group. None of them is reaped yet, so
// every group id is still theirs.
void passOnInterrupts(const InterruptWatch& watch, const std::vector<Pending>& pending, int& passedOn) {
  int caught = watch.Caught();
  if (caught == passedOn) return;
  // Asked more than once: the children had their chance to end cleanly.
  int signal = caught == 1 ? watch.FirstCaught() : SIGKILL;
  for (const Pending& entry : pending) ::kill(-entry.child->Pid(), signal);
  passedOn = caught;
}

}  // namespace

void SubprocessSet::WaitAll() {
  std::vector<Pending> pending;
  pending.reserve(children_.size());
  for (Subprocess* child : children_) pending.push_back({child});

  int passedOn = 0;
  std::vector<pollfd> fds;
  std::vector<Watch> watches;
  while (!pending.empty()) {
    // Drop the children that are done; give the rest their descriptors.
    bool mustRetry = false;
    std::vector<Pending> still;
    still.reserve(pending.size());
    for (Pending& entry : pending) {
      Subprocess* child = entry.child;
      if (child->OutputsClosed() && entry.exitNotice < 0 && !child->TryReap()) {
        entry.exitNotice = openExitNotice(child->Pid());
        // No descriptor to spare: look again shortly rather than block
        // here, where no signal would be seen.
        if (entry.exitNotice < 0) mustRetry = true;
      }
      if (child->OutputsClosed() && child->Reaped()) {
        if (entry.exitNotice >= 0) ::close(entry.exitNotice);
        continue;
      }
      still.push_back(entry);
    }
    pending.swap(still);
    if (pending.empty()) break;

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

    // The watched signals get through only while the loop sleeps here, so
    // none can slip in between the look at the count and the sleep.
    const timespec* timeout = mustRetry ? &retryInterval : nullptr;
    if (::ppoll(fds.data(), fds.size(), timeout, watch_.SleepMask()) < 0 && errno != EINTR) {
      // More descriptors than the open-file limit lets one call watch:
      // watch them a slice at a time, with a short wait each, rather than hang.
      constexpr std::size_t slice = 1024;
      for (std::size_t from = 0; from < fds.size(); from += slice) {
        std::size_t count = std::min(slice, fds.size() - from);
        ::ppoll(fds.data() + from, count, &sliceWait, watch_.SleepMask());
      }
    }
    passOnInterrupts(watch_, pending, passedOn);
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
