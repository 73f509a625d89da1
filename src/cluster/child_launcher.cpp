#include "cluster/child_launcher.h"

#include <fcntl.h>
#include <linux/close_range.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

#if __has_include(<valgrind/valgrind.h>)
#include <valgrind/valgrind.h>
#define TUVO_UNDER_VALGRIND() (RUNNING_ON_VALGRIND != 0)
#else
#define TUVO_UNDER_VALGRIND() false
#endif

namespace cluster {

namespace {

// The direct start needs the kernel's own layout of a signal action, which
// these share.
#if defined(__x86_64__) || defined(__aarch64__)
constexpr bool kDirectBuilt = true;
#else
constexpr bool kDirectBuilt = false;
#endif

constexpr std::size_t kStackSize = std::size_t{64} * 1024;
// The kernel's signal set: one bit for each of its 64 signals.
constexpr std::size_t kSigsetBytes = 8;
constexpr int kLastSignal = 64;
// How many descriptors must be left above the launcher's own for it to
// keep any.
constexpr rlim_t kSpareDescriptors = 64;

struct KernelSigaction {
  void (*handler)(int);
  unsigned long flags;
  void (*restorer)();
  std::uint64_t mask;
};

// What the child needs, in our memory, which it shares until its exec.
struct ChildArgs {
  const char* path;
  char* const* argv;
  char* const* envp;
  // Its standard input, output and error as they are in our table (-1 for
  // input: it opens /dev/null itself).
  int sources[3];
  // Whether the child shares our descriptor table and must take a copy of
  // the entries below keepBelow before it changes any.
  bool sharesTable;
  unsigned keepBelow;
  // The errno of what failed in the child, written before it exits.
  volatile int err;
};

__attribute__((noreturn, no_sanitize("address", "undefined"))) void childFails(ChildArgs& args) {
  args.err = errno != 0 ? errno : EINVAL;
  ::_exit(127);
}

// Runs in the child, on our stack of its own, in our memory, with every
// signal blocked: only system calls, no allocation, nothing that a signal
// handler or another thread of ours could be in the middle of. errno is
// ours too, read right after each call as a vfork child must. Not
// instrumented: a sanitizer's bookkeeping is shared memory as well.
__attribute__((noinline, no_sanitize("address", "undefined"))) int childMain(void* raw) {
  ChildArgs& args = *static_cast<ChildArgs*>(raw);
  // No handler of ours may run in the child, and none is wanted after
  // exec either: every disposition to its default, the ignored ones too.
  KernelSigaction standard{};
  standard.handler = SIG_DFL;
  for (int signal = 1; signal <= kLastSignal; ++signal) {
    if (signal == SIGKILL || signal == SIGSTOP) continue;
    ::syscall(SYS_rt_sigaction, signal, &standard, nullptr, kSigsetBytes);
  }
  // Our table stays as it is: the child takes its own copy of the lowest
  // entries, which hold all it keeps.
  if (args.sharesTable && ::syscall(SYS_close_range, args.keepBelow, ~0U, CLOSE_RANGE_UNSHARE) != 0) childFails(args);
  if (::syscall(SYS_setsid) < 0) childFails(args);
  int* sources = args.sources;
  if (sources[0] < 0) {
    sources[0] = static_cast<int>(::syscall(SYS_openat, AT_FDCWD, "/dev/null", O_RDONLY | O_CLOEXEC));
    if (sources[0] < 0) childFails(args);
  }
  // A source among 0, 1 and 2 moves above them first, so that no dup
  // overwrites a source still to come.
  for (int i = 0; i < 3; ++i) {
    if (sources[i] >= 3) continue;
    int lifted = static_cast<int>(::syscall(SYS_fcntl, sources[i], F_DUPFD_CLOEXEC, 3));
    if (lifted < 0) childFails(args);
    for (int j = i + 1; j < 3; ++j) {
      if (sources[j] == sources[i]) sources[j] = lifted;
    }
    sources[i] = lifted;
  }
  for (int i = 0; i < 3; ++i) {
    if (::syscall(SYS_dup3, sources[i], i, 0) < 0) childFails(args);
  }
  // Descriptors somebody opened without close-on-exec must not leak either.
  if (::syscall(SYS_close_range, 3U, ~0U, 0U) != 0) childFails(args);
  std::uint64_t none = 0;
  if (::syscall(SYS_rt_sigprocmask, SIG_SETMASK, &none, nullptr, kSigsetBytes) != 0) childFails(args);
  ::syscall(SYS_execve, args.path, args.argv, args.envp);
  childFails(args);
}

// Moves fd above the standard descriptors, so that no slot of ours ever
// stands in for one that happens to be closed. Takes fd over.
int aboveStandard(int fd) {
  if (fd < 0 || fd >= 3) return fd;
  int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
  ::close(fd);
  return moved;
}

void closeIfOpen(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// Owns the spawn attributes and file actions for the length of one start.
class SpawnSettings {
 public:
  SpawnSettings() {
    ::posix_spawnattr_init(&attr_);
    ::posix_spawn_file_actions_init(&actions_);
  }
  ~SpawnSettings() {
    ::posix_spawn_file_actions_destroy(&actions_);
    ::posix_spawnattr_destroy(&attr_);
  }
  SpawnSettings(const SpawnSettings&) = delete;
  SpawnSettings& operator=(const SpawnSettings&) = delete;

  posix_spawnattr_t attr_;
  posix_spawn_file_actions_t actions_;
};

int startWithPosixSpawn(const char* path, char* const* argv, char* const* envp, int stdoutFd, int stderrFd,
                        ChildLauncher::Started& started) {
  SpawnSettings settings;
  int failure = ::posix_spawn_file_actions_addopen(&settings.actions_, 0, "/dev/null", O_RDONLY, 0);
  if (failure == 0) failure = ::posix_spawn_file_actions_adddup2(&settings.actions_, stdoutFd, 1);
  if (failure == 0) failure = ::posix_spawn_file_actions_adddup2(&settings.actions_, stderrFd, 2);
  // Descriptors somebody opened without close-on-exec must not leak either.
  if (failure == 0) failure = ::posix_spawn_file_actions_addclosefrom_np(&settings.actions_, 3);

  // The child starts with no blocked signal and every disposition at its
  // default, whatever this process ignores (SIGPIPE above all).
  sigset_t none;
  sigset_t all;
  sigemptyset(&none);
  sigfillset(&all);
  sigdelset(&all, SIGKILL);
  sigdelset(&all, SIGSTOP);
  if (failure == 0) failure = ::posix_spawnattr_setsigmask(&settings.attr_, &none);
  if (failure == 0) failure = ::posix_spawnattr_setsigdefault(&settings.attr_, &all);
  if (failure == 0) {
    failure = ::posix_spawnattr_setflags(&settings.attr_,
                                         POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSID);
  }
  pid_t pid = -1;
  if (failure == 0) failure = ::posix_spawn(&pid, path, &settings.actions_, &settings.attr_, argv, envp);
  if (failure != 0) return failure;
  started.Pid = pid;
  return 0;
}

}  // namespace

ChildLauncher::ChildLauncher() {
  if (!kDirectBuilt) return;
  // valgrind cannot run a clone that shares the descriptor table: it ends
  // the program instead of refusing the call.
  if (TUVO_UNDER_VALGRIND()) return;
  // The child closes with close_range, which came with the kernel (5.9)
  // that already gives a pidfd from clone; closing nothing tells.
  if (::syscall(SYS_close_range, ~0U, ~0U, 0U) != 0) return;
  std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  std::size_t size = kStackSize + page;
  void* stack = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
  if (stack == MAP_FAILED) return;
  // A guard page below, where the stack would run out.
  if (::mprotect(stack, page, PROT_NONE) != 0) {
    ::munmap(stack, size);
    return;
  }
  stack_ = stack;
  stackSize_ = size;
  direct_ = true;

  null_ = aboveStandard(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  if (null_ >= 0) outSlot_ = ::fcntl(null_, F_DUPFD_CLOEXEC, 3);
  if (outSlot_ >= 0) errSlot_ = ::fcntl(null_, F_DUPFD_CLOEXEC, 3);
  // Only where descriptors are plentiful: under a tight limit each of them
  // may be what a child needs to start.
  rlimit limit{};
  bool plenty = errSlot_ >= 0 && ::getrlimit(RLIMIT_NOFILE, &limit) == 0 &&
                (limit.rlim_cur == RLIM_INFINITY || static_cast<rlim_t>(errSlot_) + kSpareDescriptors < limit.rlim_cur);
  if (!plenty) releaseSlots();
}

ChildLauncher::~ChildLauncher() {
  releaseSlots();
  if (stack_ != nullptr) ::munmap(stack_, stackSize_);
}

int ChildLauncher::Start(const char* path, char* const* argv, char* const* envp, int stdoutFd, int stderrFd,
                         Started& started) {
  if (direct_) {
    int failure = startDirect(path, argv, envp, stdoutFd, stderrFd, started);
    // Refused by a sandbox (or by a kernel without clone's pidfd): the
    // ordinary way from now on.
    if (failure != ENOSYS && failure != EPERM) return failure;
    direct_ = false;
    releaseSlots();
  }
  return startWithPosixSpawn(path, argv, envp, stdoutFd, stderrFd, started);
}

void ChildLauncher::releaseSlots() {
  closeIfOpen(errSlot_);
  closeIfOpen(outSlot_);
  closeIfOpen(null_);
}

bool ChildLauncher::aimSlots(int out, int err) {
  bool aimed = ::dup3(out, outSlot_, O_CLOEXEC) >= 0;
  return (err < 0 || ::dup3(err, errSlot_, O_CLOEXEC) >= 0) && aimed;
}

int ChildLauncher::startDirect(const char* path, char* const* argv, char* const* envp, int stdoutFd, int stderrFd,
                               Started& started) {
  bool merged = stdoutFd == stderrFd;
  bool haveSlots = null_ >= 0;
  bool slots = haveSlots && aimSlots(stdoutFd, merged ? -1 : stderrFd);
  ChildArgs args{path, argv, envp, {-1, stdoutFd, stderrFd}, false, 0, 0};
  if (slots) {
    args.sources[0] = null_;
    args.sources[1] = outSlot_;
    args.sources[2] = merged ? outSlot_ : errSlot_;
    args.sharesTable = true;
    args.keepBelow = static_cast<unsigned>(std::max({null_, outSlot_, errSlot_})) + 1;
  }
  int flags = CLONE_VM | CLONE_VFORK | CLONE_PIDFD | SIGCHLD | (slots ? CLONE_FILES : 0);
  char* stackTop = static_cast<char*>(stack_) + stackSize_;

  // Every signal blocked, even those the C library keeps for itself: no
  // handler may run in the child, on our memory, before it has reset them.
  std::uint64_t all = ~std::uint64_t{0};
  std::uint64_t before = 0;
  ::syscall(SYS_rt_sigprocmask, SIG_SETMASK, &all, &before, kSigsetBytes);
  int pidfd = -1;
  pid_t pid = ::clone(childMain, stackTop, flags, &args, &pidfd);
  int failure = pid < 0 ? errno : 0;
  if (pid < 0 && (failure == EMFILE || failure == ENFILE)) {
    // No descriptor to spare for the exit notice now: the child runs all
    // the same.
    pidfd = -1;
    pid = ::clone(childMain, stackTop, flags & ~CLONE_PIDFD, &args, nullptr);
    failure = pid < 0 ? errno : 0;
  }
  ::syscall(SYS_rt_sigprocmask, SIG_SETMASK, &before, nullptr, kSigsetBytes);
  // We hold no write end of the child's outputs past its start.
  if (haveSlots) aimSlots(null_, merged ? -1 : null_);

  if (pid < 0) return failure;
  if (args.err != 0) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (pidfd >= 0) ::close(pidfd);
    return args.err;
  }
  started.Pid = pid;
  started.Pidfd = pidfd;
  return 0;
}

}  // namespace cluster
