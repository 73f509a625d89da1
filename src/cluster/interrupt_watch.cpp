#include "cluster/interrupt_watch.h"

#include <poll.h>

#include <array>
#include <cerrno>
#include <ctime>

namespace cluster {

namespace {

constexpr std::array<int, 4> watchedSignals = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// A terminal that closes sends a hang-up twice a moment apart (the shell's
// to its job, the kernel's to the foreground group): one that follows the
// first within this long is the same hang-up (set by the outermost watch).
long long sameHangupNanoseconds = 1'000'000'000;

// What the handler writes; the handler runs only while the watched signals
// are let in, and blocks them all while it runs.
volatile sig_atomic_t caughtCount = 0;
volatile sig_atomic_t firstSignal = 0;
timespec firstHangup{};
volatile sig_atomic_t hungUp = 0;

void noteSignal(int signal) {
  if (signal == SIGHUP) {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    long long since = (now.tv_sec - firstHangup.tv_sec) * 1'000'000'000LL + (now.tv_nsec - firstHangup.tv_nsec);
    if (hungUp != 0 && since < sameHangupNanoseconds) return;
    if (hungUp == 0) firstHangup = now;
    hungUp = 1;
  }
  if (firstSignal == 0) firstSignal = signal;
  caughtCount = caughtCount + 1;
}

// The handlers are the process's: a watch inside another (the front end's
// around the executor's) shares the installation of the outer one.
int activeWatches = 0;
std::array<struct sigaction, watchedSignals.size()> previousActions;
std::array<bool, watchedSignals.size()> installed{};
sigset_t installedSet;

void installHandlers() {
  sigemptyset(&installedSet);
  caughtCount = 0;
  firstSignal = 0;
  hungUp = 0;
  for (std::size_t i = 0; i < watchedSignals.size(); ++i) {
    installed[i] = false;
    if (::sigaction(watchedSignals[i], nullptr, &previousActions[i]) != 0) continue;
    // Ignored on purpose (nohup, a background job without job control).
    if (previousActions[i].sa_handler == SIG_IGN && (previousActions[i].sa_flags & SA_SIGINFO) == 0) continue;
    struct sigaction action {};
    action.sa_handler = noteSignal;
    sigemptyset(&action.sa_mask);
    for (int other : watchedSignals) sigaddset(&action.sa_mask, other);
    action.sa_flags = 0;
    if (::sigaction(watchedSignals[i], &action, nullptr) != 0) continue;
    installed[i] = true;
    sigaddset(&installedSet, watchedSignals[i]);
  }
}

// Runs while the watched signals are still blocked, so one that arrives
// meanwhile waits as pending and is taken here.
void restoreHandlers() {
  for (std::size_t i = 0; i < watchedSignals.size(); ++i) {
    if (installed[i]) ::sigaction(watchedSignals[i], &previousActions[i], nullptr);
  }
  const timespec now{0, 0};
  for (;;) {
    int signal = ::sigtimedwait(&installedSet, nullptr, &now);
    if (signal > 0) {
      noteSignal(signal);
    } else if (errno != EINTR) {
      break;
    }
  }
}

}  // namespace

InterruptWatch::InterruptWatch(std::chrono::nanoseconds sameHangup) {
  if (activeWatches++ == 0) {
    sameHangupNanoseconds = sameHangup.count();
    installHandlers();
  }
  caughtBefore_ = caughtCount;
  ::sigprocmask(SIG_BLOCK, &installedSet, &previousMask_);
  sleepMask_ = previousMask_;
  for (int signal : watchedSignals) {
    if (sigismember(&installedSet, signal)) sigdelset(&sleepMask_, signal);
  }
}

InterruptWatch::~InterruptWatch() {
  if (!ended_) End();
}

void InterruptWatch::TakePending() const {
  sigset_t pending;
  if (::sigpending(&pending) != 0) return;
  for (int signal : watchedSignals) {
    if (sigismember(&installedSet, signal) && sigismember(&pending, signal)) {
      const timespec now{0, 0};
      ::ppoll(nullptr, 0, &now, &sleepMask_);
      return;
    }
  }
}

int InterruptWatch::Caught() const { return caughtCount - caughtBefore_; }

int InterruptWatch::FirstCaught() const { return Caught() > 0 ? static_cast<int>(firstSignal) : 0; }

int InterruptWatch::End() {
  if (ended_) return FirstCaught();
  ended_ = true;
  if (--activeWatches == 0) restoreHandlers();
  int first = FirstCaught();
  ::sigprocmask(SIG_SETMASK, &previousMask_, nullptr);
  return first;
}

}  // namespace cluster
