#include "cluster/subprocess.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>

#include <fmt/format.h>

#include "operating/system.h"

extern char** environ;

namespace cluster {

namespace {

// A descriptor that becomes readable when the child ends, so its end is
// seen whether or not its outputs are still open, without blocking the
// others.
int openExitNotice(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

ino_t pipeOf(const operating::FileDescriptor& fd) {
  struct stat info {};
  if (!fd.Valid() || ::fstat(fd.Get(), &info) != 0) return 0;
  return info.st_ino;
}

// Reads into text what fd holds right now, never waiting for more.
void takeWhatIsThere(int fd, OutputBuffer& text) {
  int pending = 0;
  if (::ioctl(fd, FIONREAD, &pending) != 0) return;
  std::size_t left = pending > 0 ? static_cast<std::size_t>(pending) : 0;
  std::array<char, std::size_t{64} * 1024> chunk;
  while (left > 0) {
    ssize_t count = ::read(fd, chunk.data(), std::min(left, chunk.size()));
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) return;
    text.Append(chunk.data(), static_cast<std::size_t>(count));
    left -= static_cast<std::size_t>(count);
  }
}

// Owns the spawn attributes and file actions for the length of one start.
class SpawnSettings {
 public:
  SpawnSettings() {
    ::posix_spawnattr_init(&attr);
    ::posix_spawn_file_actions_init(&actions);
  }
  ~SpawnSettings() {
    ::posix_spawn_file_actions_destroy(&actions);
    ::posix_spawnattr_destroy(&attr);
  }
  SpawnSettings(const SpawnSettings&) = delete;
  SpawnSettings& operator=(const SpawnSettings&) = delete;

  posix_spawnattr_t attr;
  posix_spawn_file_actions_t actions;
};

// Runs path in a child of its own session, with /dev/null as standard
// input and stdoutFd and stderrFd as its outputs. Returns 0 or the errno of
// what failed, the exec's own included.
int spawn(const char* path, char* const* argv, char* const* envp, int stdoutFd, int stderrFd, pid_t& pid) {
  SpawnSettings settings;
  int failure = ::posix_spawn_file_actions_addopen(&settings.actions, 0, "/dev/null", O_RDONLY, 0);
  if (failure == 0) failure = ::posix_spawn_file_actions_adddup2(&settings.actions, stdoutFd, 1);
  if (failure == 0) failure = ::posix_spawn_file_actions_adddup2(&settings.actions, stderrFd, 2);
  // Descriptors somebody opened without close-on-exec must not leak either.
  if (failure == 0) failure = ::posix_spawn_file_actions_addclosefrom_np(&settings.actions, 3);

  // The child starts with no blocked signal and every disposition at its
  // default, whatever this process ignores (SIGPIPE above all).
  sigset_t none;
  sigset_t all;
  sigemptyset(&none);
  sigfillset(&all);
  sigdelset(&all, SIGKILL);
  sigdelset(&all, SIGSTOP);
  if (failure == 0) failure = ::posix_spawnattr_setsigmask(&settings.attr, &none);
  if (failure == 0) failure = ::posix_spawnattr_setsigdefault(&settings.attr, &all);
  if (failure == 0) {
    failure =
        ::posix_spawnattr_setflags(&settings.attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSID);
  }
  if (failure == 0) failure = ::posix_spawn(&pid, path, &settings.actions, &settings.attr, argv, envp);
  return failure;
}

operating::Error startError(const std::string& path, int errnum) {
  return operating::Error(fmt::format("exec: \"{}\": {}", path, operating::DescribeErrno(errnum)), errnum);
}

}  // namespace

std::string SignalName(int signal) {
  const char* abbreviation = ::sigabbrev_np(signal);
  return abbreviation != nullptr ? fmt::format("SIG{}", abbreviation) : fmt::format("signal {}", signal);
}

std::string DescribeWaitStatus(int status) {
  if (WIFEXITED(status)) return fmt::format("exit status {}", WEXITSTATUS(status));
  if (WIFSIGNALED(status)) {
    int signal = WTERMSIG(status);
    const char* description = ::sigdescr_np(signal);
    std::string name = description != nullptr ? description : fmt::format("signal {}", signal);
    if (!name.empty()) name[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(name[0])));
    std::string text = "signal: " + name;
    if (WCOREDUMP(status)) text += " (core dumped)";
    return text;
  }
  return fmt::format("unknown wait status {:#x}", status);
}

operating::Result<std::unique_ptr<Subprocess>> Subprocess::Start(const std::string& path,
                                                                 const std::vector<std::string>& args, Streams streams,
                                                                 char* const* environment) {
  // Our ends are close-on-exec; the child's ends reach it only through dup2.
  struct Pipe {
    operating::FileDescriptor read;
    operating::FileDescriptor write;
  };
  auto openPipe = [](Pipe& pipe) {
    int ends[2] = {-1, -1};
    if (::pipe2(ends, O_CLOEXEC) != 0) return false;
    pipe.read = operating::FileDescriptor(ends[0]);
    pipe.write = operating::FileDescriptor(ends[1]);
    return true;
  };
  Pipe out;
  Pipe err;
  if (!openPipe(out)) return startError(path, errno);
  if (streams == Streams::Separate && !openPipe(err)) return startError(path, errno);
  int childErr = streams == Streams::Separate ? err.write.Get() : out.write.Get();

  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  int failure =
      spawn(path.c_str(), argv.data(), environment != nullptr ? environment : environ, out.write.Get(), childErr, pid);
  if (failure != 0) return startError(path, failure);
  out.write.Close();
  err.write.Close();
  // The child is ours until reaped, so its number cannot name another here.
  operating::FileDescriptor exitNotice(openExitNotice(pid));
  return std::unique_ptr<Subprocess>(
      new Subprocess(pid, std::move(out.read), std::move(err.read), std::move(exitNotice)));
}

Subprocess::Subprocess(pid_t pid, operating::FileDescriptor stdoutFd, operating::FileDescriptor stderrFd,
                       operating::FileDescriptor exitNotice)
    : pid_(pid), stdout_(std::move(stdoutFd)), stderr_(std::move(stderrFd)), exitNotice_(std::move(exitNotice)) {}

Subprocess::~Subprocess() {
  // Only an unwinding run, or a child given up on, is dropped unreaped.
  if (HasEnded()) Reap();
}

void Subprocess::OnReadable(int fd) {
  // Closed meanwhile (a second signal, the end of a drain): nothing to read.
  if (fd < 0 || (fd != stdout_.Get() && fd != stderr_.Get())) return;
  std::array<char, std::size_t{64} * 1024> chunk;
  ssize_t count = ::read(fd, chunk.data(), chunk.size());
  if (count < 0 && (errno == EINTR || errno == EAGAIN)) return;
  bool isStdout = fd == stdout_.Get();
  if (count <= 0) {
    (isStdout ? stdout_ : stderr_).Close();
    return;
  }
  (isStdout ? stdoutText_ : stderrText_).Append(chunk.data(), static_cast<std::size_t>(count));
}

void Subprocess::CloseOutputs() {
  if (stdout_.Valid()) takeWhatIsThere(stdout_.Get(), stdoutText_);
  if (stderr_.Valid()) takeWhatIsThere(stderr_.Get(), stderrText_);
  stdout_.Close();
  stderr_.Close();
}

std::vector<ino_t> Subprocess::OutputPipes() const {
  std::vector<ino_t> pipes;
  for (const operating::FileDescriptor* fd : {&stdout_, &stderr_}) {
    if (ino_t pipe = pipeOf(*fd); pipe != 0) pipes.push_back(pipe);
  }
  return pipes;
}

bool Subprocess::HasEnded() {
  if (ended_) return true;
  siginfo_t info{};
  int done;
  // WNOWAIT leaves the child a zombie, holding its pid until Reap.
  do {
    done = exitNotice_.Valid()
               ? ::waitid(P_PIDFD, static_cast<id_t>(exitNotice_.Get()), &info, WEXITED | WNOHANG | WNOWAIT)
               : ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT);
  } while (done < 0 && errno == EINTR);
  // Nothing to wait for: somebody else collected it, and its number is free.
  if (done < 0) {
    waitErrno_ = errno;
    reaped_ = true;
  }
  ended_ = done < 0 || info.si_pid != 0;
  if (ended_) exitNotice_.Close();
  return ended_;
}

void Subprocess::SignalGroup(int signal) const {
  if (!reaped_) ::kill(-pid_, signal);
}

void Subprocess::Reap() {
  if (reaped_ || !HasEnded()) return;
  pid_t done;
  do {
    done = ::waitpid(pid_, &waitStatus_, WNOHANG);
  } while (done < 0 && errno == EINTR);
  if (done < 0) waitErrno_ = errno;
  reaped_ = true;
}

operating::Status Subprocess::ExitStatus() const {
  if (!ended_) return operating::Error("killed, and not waited for");
  if (waitErrno_ != 0) return operating::Error("wait: " + operating::DescribeErrno(waitErrno_), waitErrno_);
  if (WIFEXITED(waitStatus_) && WEXITSTATUS(waitStatus_) == 0) return operating::Ok();
  return operating::Error(DescribeWaitStatus(waitStatus_));
}

std::optional<int> Subprocess::WaitStatus() const {
  if (!reaped_ || waitErrno_ != 0) return std::nullopt;
  return waitStatus_;
}

}  // namespace cluster
