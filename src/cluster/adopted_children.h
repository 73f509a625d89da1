// While a run's children live, this process is a child subreaper: whatever
// a command orphans (a daemon, the grandchild of a double fork) becomes our
// own child instead of init's. An adopted child is known by a pidfd and
// stays ours until we reap it, so signalling it can never hit a process
// that took its number; nothing else on the machine is ever looked at.
//
// Our children are listed by /proc/self/task/*/children, and only when
// that /proc numbers processes as our pid namespace does (/proc/self names
// our pid): in a namespace that kept an outer /proc, the adopted children
// are not looked for at all. The run still ends: their groups are ended
// through the unreaped leaders, and the outputs are closed by the timers.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <unordered_set>
#include <vector>

namespace cluster {

class AdoptedChildren {
 public:
  // Makes this process a child subreaper, unless it already is one.
  AdoptedChildren();
  // Reaps the adopted children that ended, and puts the subreaper
  // attribute back as it was. Those still running stay our children,
  // known by their pids only, and are reaped by a later set's look.
  ~AdoptedChildren();
  AdoptedChildren(const AdoptedChildren&) = delete;
  AdoptedChildren& operator=(const AdoptedChildren&) = delete;

  // Whether our children can be listed at all.
  bool CanLook() const { return procIsOurs_; }
  // Lists our children, and takes as adopted each one that is neither in
  // started (the set's own, still unreaped) nor was our child before the
  // first set began. Reaps the adopted ones that ended.
  void Look(const std::unordered_set<pid_t>& started);
  // The pidfds of the adopted children, readable once one ends.
  void AddExitNotices(std::vector<int>& fds) const;
  // Reaps the adopted child whose pidfd is fd, if it ended.
  void OnExitNotice(int fd);

  // Sends signal, once each, to every adopted child that holds the write
  // end of one of pipes (inodes), and to its process group when it leads
  // one; as of the last Look.
  void SignalHolders(const std::vector<ino_t>& pipes, int signal);
  // Whether an adopted child that still ran at the last Look is in
  // session: once that session's leader has ended, every process left in
  // it descends from one.
  bool AnyInSession(pid_t session) const;

  struct Adopted {
    pid_t pid;
    int pidfd;  // -1 when none could be had: then only its pid, ours until reaped
    std::uint8_t signalled;
  };

 private:
  bool procIsOurs_ = false;
  bool restoreSubreaper_ = false;
  // The sessions of the adopted children, as of the last Look.
  std::unordered_set<pid_t> sessions_;
};

}  // namespace cluster
