// One started child: its pid, the read ends of its output pipes, the
// descriptor that announces its end, and what has been read. Passive: a
// SubprocessSet drives the reading and the waiting. The child's own end and
// the end of its outputs are watched apart: a process it started may hold
// the outputs long after it ended.
//
// A child is reaped only by Reap: until then it stays a zombie once it has
// ended, and its pid, which is also its process group and session, stays
// its own, so that a signal to the group can never reach a process that
// took the number afterwards.
#pragma once

#include <sys/types.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cluster/output_buffer.h"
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
  // Reaps the child if it has ended; never waits.
  ~Subprocess();
  Subprocess(const Subprocess&) = delete;
  Subprocess& operator=(const Subprocess&) = delete;

  // The child's pid, which is also its process group and session.
  pid_t Pid() const { return pid_; }
  // The read ends still open (-1 once at end of file).
  int StdoutFd() const { return stdout_.Get(); }
  int StderrFd() const { return stderr_.Get(); }
  bool OutputsClosed() const { return !stdout_.Valid() && !stderr_.Valid(); }
  // The descriptor that becomes readable when the child ends; -1 once its
  // end was seen, or when none could be had (then HasEnded must be asked
  // again from time to time).
  int ExitNoticeFd() const { return exitNotice_.Get(); }
  // The pipes of its outputs whose read ends are still open, by inode:
  // whoever still holds their write ends holds what the child started. (A
  // pipe whose end was reached has no writer left.)
  std::vector<ino_t> OutputPipes() const;

  // Reads what is ready on fd into its buffer; closes fd at end of file.
  void OnReadable(int fd);
  // Stops waiting for end of file: keeps what the pipes hold at this
  // moment, then closes our ends. A process that still holds the write ends
  // gets a broken pipe when it next writes.
  void CloseOutputs();

  // Looks whether the child has ended, without reaping it.
  bool HasEnded();
  // Sends signal to the child's process group, unless its end was
  // collected by somebody else: its number may be another's then.
  void SignalGroup(int signal) const;
  // Collects the exit status of a child that ended; the pid is free after.
  void Reap();

  // How the child ended: ok for status 0, else "exit status N" or
  // "signal: <name>"; for a child handed back before it ended, that it was
  // not waited for.
  operating::Status ExitStatus() const;
  // The raw wait status once reaped; none when it was lost or never came.
  std::optional<int> WaitStatus() const;
  // What the child wrote (everything, when Merged, is on stdout), handed
  // over once: empty after.
  std::string TakeStdout() { return stdoutText_.Take(); }
  std::string TakeStderr() { return stderrText_.Take(); }

 private:
  Subprocess(pid_t pid, operating::FileDescriptor stdoutFd, operating::FileDescriptor stderrFd,
             operating::FileDescriptor exitNotice);

  pid_t pid_;
  operating::FileDescriptor stdout_;
  operating::FileDescriptor stderr_;
  operating::FileDescriptor exitNotice_;
  bool ended_ = false;
  bool reaped_ = false;
  int waitStatus_ = 0;
  // Why the status could not be collected (0 for none).
  int waitErrno_ = 0;
  OutputBuffer stdoutText_;
  OutputBuffer stderrText_;
};

// The signal's name as the shell spells it: "SIGINT", "SIGTERM", ...
std::string SignalName(int signal);

// The text of a wait status: "exit status N", "signal: killed", ...
std::string DescribeWaitStatus(int status);

}  // namespace cluster
