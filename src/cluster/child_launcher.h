// Starts child programs, many in a row, as cheaply as the kernel allows: a
// clone that shares our memory and suspends us until the child has called
// exec (so nothing is copied), on one stack kept for every start, with the
// child's pidfd from the clone itself. Where a sandbox refuses that clone,
// posix_spawn does the same work.
//
// Either way the child gets /dev/null as standard input, the given
// descriptors as standard output and error, no other descriptor of ours,
// no blocked signal and every disposition at its default, a session of its
// own, and the given environment.
//
// One launcher serves one thread at a time: its stack is shared by every
// start it makes.
#pragma once

#include <sys/types.h>

#include <cstddef>

namespace cluster {

class ChildLauncher {
 public:
  ChildLauncher();
  ~ChildLauncher();
  ChildLauncher(const ChildLauncher&) = delete;
  ChildLauncher& operator=(const ChildLauncher&) = delete;

  struct Started {
    pid_t Pid = -1;
    // Readable once the child ends; -1 when none came with the start.
    int Pidfd = -1;
  };
  // Runs path with argv and envp (null-terminated). Returns 0, or the errno
  // of what failed, the exec's own in the child included; a child whose
  // exec failed is reaped before this returns.
  int Start(const char* path, char* const* argv, char* const* envp, int stdoutFd, int stderrFd, Started& started);

 private:
  int startDirect(const char* path, char* const* argv, char* const* envp, int stdoutFd, int stderrFd, Started& started);
  // Points our reserved slots at out and err (or back at /dev/null).
  bool aimSlots(int out, int err);
  void releaseSlots();

  bool direct_ = false;
  void* stack_ = nullptr;
  std::size_t stackSize_ = 0;
  // /dev/null, and two low descriptors that hold the child's outputs
  // during a start; -1 when they could not be had. With them the child
  // shares our descriptor table and copies only its few lowest entries,
  // not every pipe of every other child.
  int null_ = -1;
  int outSlot_ = -1;
  int errSlot_ = -1;
};

}  // namespace cluster
