// One started child: its pid, the read ends of its output pipes and what
// has been read from them. Passive: a SubprocessSet drives the reading.
#pragma once

#include <sys/types.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "operating/error.h"

namespace cluster {

class Subprocess {
 public:
  enum class Streams { Separate, Merged };

  // Starts the program at path with args. The child gets /dev/null as
  // standard input, fresh pipes as standard output and error (one shared
  // pipe when Merged), no other descriptor of ours, no blocked signal and
  // default signal handling, a session of its own (so no controlling
  // terminal), and our environment and working directory.
  static operating::Result<std::unique_ptr<Subprocess>> Start(const std::string& path,
                                                              const std::vector<std::string>& args,
                                                              Streams streams);
  ~Subprocess();
  Subprocess(const Subprocess&) = delete;
  Subprocess& operator=(const Subprocess&) = delete;

  // The child's pid, which is also its process group and session.
  pid_t Pid() const { return pid_; }
  // The read ends still open (-1 once at end of file).
  int StdoutFd() const { return stdoutFd_; }
  int StderrFd() const { return stderrFd_; }
  bool OutputsClosed() const { return stdoutFd_ < 0 && stderrFd_ < 0; }

  // Reads what is ready on fd into its buffer; closes fd at end of file.
  void OnReadable(int fd);
  // Collects the exit status if the child has ended; true once it has.
  bool TryReap();
  bool Reaped() const { return reaped_; }

  // How the child ended: none for status 0, else "exit status N" or
  // "signal: <name>". Valid once reaped.
  std::optional<operating::Error> ExitError() const;
  // What the child wrote (everything, when Merged, is in Stdout).
  std::string& Stdout() { return stdout_; }
  std::string& Stderr() { return stderr_; }

 private:
  Subprocess(pid_t pid, int stdoutFd, int stderrFd) : pid_(pid), stdoutFd_(stdoutFd), stderrFd_(stderrFd) {}

  pid_t pid_;
  int stdoutFd_;
  int stderrFd_;
  bool reaped_ = false;
  int waitStatus_ = 0;
  int waitErrno_ = 0;
  std::string stdout_;
  std::string stderr_;
};

// The text of a wait status: "exit status N", "signal: killed", ...
std::string DescribeWaitStatus(int status);

}  // namespace cluster
