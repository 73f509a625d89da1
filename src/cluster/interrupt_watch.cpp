#include "cluster/interrupt_watch.h"

#include <poll.h>
#include <pthread.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <ctime>
#include <mutex>

namespace cluster {

namespace {

constexpr std::array<int, 4> watchedSignals = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// What the handler writes: lock-free atomics, safe in a handler and between
// threads alike.
static_assert(std::atomic<int>::is_always_lock_free);
std::atomic<int> caughtCount{0};
std::atomic<int> firstSignal{0};

void noteSignal(int signal) {
  int none = 0;
  firstSignal.compare_exchange_strong(none, signal);
  caughtCount.fetch_add(1);
}

// The handlers are the process's, the masks each thread's own: watches that
// overlap (runs on several threads) share one installation, made by the
// first and undone by the last.
std::mutex installLock;
int activeWatches = 0;
std::array<struct sigaction, watchedSignals.size()> previousActions;
std::array<bool, watchedSignals.size()> installed{};
sigset_t installedSet;

void installHandlers() {
  sigemptyset(&installedSet);
  caughtCount.store(0);
  firstSignal.store(0);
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

// Runs while the watched signals are still blocked on this thread, so one
// that arrives meanwhile waits as pending and is taken here.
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

InterruptWatch::InterruptWatch() {
  std::lock_guard<std::mutex> hold(installLock);
  if (activeWatches++ == 0) installHandlers();
  caughtBefore_ = caughtCount.load();
  ::pthread_sigmask(SIG_BLOCK, &installedSet, &previousMask_);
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

int InterruptWatch::Caught() const { return caughtCount.load() - caughtBefore_; }

int InterruptWatch::FirstCaught() const { return Caught() > 0 ? firstSignal.load() : 0; }

int InterruptWatch::End() {
  if (ended_) return FirstCaught();
  ended_ = true;
  std::lock_guard<std::mutex> hold(installLock);
  if (--activeWatches == 0) restoreHandlers();
  int first = FirstCaught();
  ::pthread_sigmask(SIG_SETMASK, &previousMask_, nullptr);
  return first;
}

}  // namespace cluster
