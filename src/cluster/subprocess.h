// One started child: its pid, the read ends of its output pipes, the
// descriptor that announces its end, and what has been read. Passive: a
// SubprocessSet drives the reading and the waiting. The child's own end and
// the end of its outputs are watched apart: a process it started may hold
// the outputs long after it ended.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "operating/error.h"
#include "operating/file_descriptor.h"

namespace cluster {

class Subprocess {
 public:
  enum class Streams { Separate, Merged };

  // Starts the program at path with args. The child gets /dev/null as
  // standard input, fresh pipes as standard output and error (one shared
  // pipe when Merged), no other descriptor of ours, no blocked signal and
  // default signal handling, a session of its own (so no controlling
  // terminal), our working directory, and environment (NAME=value
  // entries, null-terminated), or ours when that is null.
  static operating::Result<std::unique_ptr<Subprocess>> Start(const std::string& path,
                                                              const std::vector<std::string>& args, Streams streams,
                                                              char* const* environment = nullptr);
  ~Subprocess();
  Subprocess(const Subprocess&) = delete;
  Subprocess& operator=(const Subprocess&) = delete;

  // The child's pid, which is also its process group and session.
  pid_t Pid() const { return pid_; }
  // The read ends still open (-1 once at end of file).
  int StdoutFd() const { return stdout_.Get(); }
  int StderrFd() const { return stderr_.Get(); }
  bool OutputsClosed() const { return !stdout_.Valid() && !stderr_.Valid(); }
  // The descriptor that becomes readable when the child ends (-1 while none
  // is open).
  int ExitNoticeFd() const { return exitNotice_.Get(); }
  // The pipes of its outputs, by inode, whether or not our ends are open:
  // whoever still holds their write ends holds what the child started.
  std::vector<ino_t> OutputPipes() const;

  // Reads what is ready on fd into its buffer; closes fd at end of file.
  void OnReadable(int fd);
  // Stops waiting for end of file: keeps what the pipes hold at this
  // moment, then closes our ends. A process that still holds the write ends
  // gets a broken pipe when it next writes.
  void CloseOutputs();
  // A child that has not ended is waited for through an exit notice, from
  // its start. False when no descriptor could be had for it; the caller
  // then looks again with TryReap later.
  bool WatchExit();
  // Collects the exit status if the child has ended; true once it has. The
  // exit notice is closed then.
  bool TryReap();
  bool Reaped() const { return reaped_; }
  // Gives up waiting for a child that was killed and has not ended yet: it
  // counts as done, and its status says it was not waited for.
  void Abandon();
  // Both outputs closed, and the exit status collected or given up on.
  bool Done() const { return OutputsClosed() && (reaped_ || abandoned_); }

  // The signal passed on to the child while it still ran (0 for none).
  int InterruptedBy() const { return interruptedBy_; }
  void NoteInterrupted(int signal) { interruptedBy_ = signal; }

  // The time limit's bookkeeping, kept by the set that runs the child: when
  // it started, and once it ran out of time, when whatever is left of its
  // group is killed.
  using Clock = std::chrono::steady_clock;
  Clock::time_point StartedAt() const { return startedAt_; }
  // When its end was collected; valid once reaped.
  Clock::time_point EndedAt() const { return endedAt_; }
  bool TimedOut() const { return timedOut_; }
  Clock::time_point KillAt() const { return killAt_; }
  bool Killed() const { return killed_; }
  void NoteTimedOut(Clock::time_point killAt) {
    timedOut_ = true;
    killAt_ = killAt;
  }
  void NoteKilled() { killed_ = true; }

  // How the child ended: ok for status 0, else "exit status N" or
  // "signal: <name>". Valid once done.
  operating::Status ExitStatus() const;
  // The raw wait status; valid once reaped, none when it was lost.
  std::optional<int> WaitStatus() const;
  // What the child wrote (everything, when Merged, is in Stdout).
  std::string& Stdout() { return stdoutText_; }
  std::string& Stderr() { return stderrText_; }

 private:
  Subprocess(pid_t pid, operating::FileDescriptor stdoutFd, operating::FileDescriptor stderrFd);

  pid_t pid_;
  operating::FileDescriptor stdout_;
  operating::FileDescriptor stderr_;
  operating::FileDescriptor exitNotice_;
  ino_t stdoutPipe_ = 0;
  ino_t stderrPipe_ = 0;
  bool reaped_ = false;
  bool abandoned_ = false;
  int waitStatus_ = 0;
  int waitErrno_ = 0;
  int interruptedBy_ = 0;
  Clock::time_point startedAt_ = Clock::now();
  Clock::time_point endedAt_{};
  bool timedOut_ = false;
  Clock::time_point killAt_{};
  bool killed_ = false;
  std::string stdoutText_;
  std::string stderrText_;
};

// The signal's name as the shell spells it: "SIGINT", "SIGTERM", ...
std::string SignalName(int signal);

// The text of a wait status: "exit status N", "signal: killed", ...
std::string DescribeWaitStatus(int status);

}  // namespace cluster
