#include "cluster/subprocess_set.h"

#include <signal.h>
#include <time.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "cluster/pipe_writers.h"

namespace cluster {

namespace {

// How often to look again for a child whose end no descriptor announces,
// or whether a timed-out child's group has emptied.
constexpr auto retryInterval = std::chrono::milliseconds(50);
constexpr timespec retryWait{0, 50'000'000};
// How long a timed-out child's group has after SIGTERM before SIGKILL.
constexpr auto killGrace = std::chrono::seconds(5);
// How long children killed by a second signal have to be reaped: SIGKILL
// ends a process at once unless it waits inside the kernel (on a dead
// network file system, say), and then nothing is to be gained by waiting.
constexpr auto abandonAfter = std::chrono::seconds(1);

void earliest(std::optional<SubprocessSet::Clock::time_point>& next, SubprocessSet::Clock::time_point at) {
  if (!next || at < *next) next = at;
}

// The wait until deadline, none when there is none, zero once it passed.
std::optional<timespec> waitUntil(std::optional<SubprocessSet::Clock::time_point> deadline) {
  if (!deadline) return std::nullopt;
  auto left = std::max(*deadline - SubprocessSet::Clock::now(), SubprocessSet::Clock::duration::zero());
  auto seconds = std::chrono::duration_cast<std::chrono::seconds>(left);
  auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(left - seconds);
  return timespec{static_cast<time_t>(seconds.count()), static_cast<long>(nanoseconds.count())};
}

bool groupLeft(pid_t group) { return ::kill(-group, 0) == 0; }

void addPipes(std::vector<ino_t>& pipes, const Subprocess& child) {
  for (ino_t pipe : child.OutputPipes()) pipes.push_back(pipe);
}

}  // namespace

operating::Result<Subprocess*> SubprocessSet::Add(const std::string& path, const std::vector<std::string>& args,
                                                  Subprocess::Streams streams, char* const* environment) {
  auto child = Subprocess::Start(path, args, streams, environment);
  if (!child.ok()) return child.error();
  running_.push_back(std::move(child.value()));
  return running_.back().get();
}

std::unique_ptr<Subprocess> SubprocessSet::NextFinished() {
  if (finished_.empty()) return nullptr;
  std::unique_ptr<Subprocess> child = std::move(finished_.front());
  finished_.pop_front();
  return child;
}

void SubprocessSet::WaitAll() {
  while (Busy()) DoWork();
}

bool SubprocessSet::sweep() {
  bool mustRetry = false;
  auto still = running_.begin();
  for (auto& child : running_) {
    // No descriptor to spare for the exit notice: look again shortly
    // rather than block in waitpid, where no signal would be seen.
    if (!child->WatchExit()) mustRetry = true;
    if (!child->Done()) {
      *still++ = std::move(child);
      continue;
    }
    // What a timed-out child left of its group still gets its SIGKILL.
    if (child->TimedOut() && !child->Killed() && groupLeft(child->Pid())) {
      lingering_.push_back({child->Pid(), child->KillAt()});
    }
    finished_.push_back(std::move(child));
  }
  running_.erase(still, running_.end());
  return mustRetry;
}

// Sends the signals caught since the last call on to every child still
// here, each to its whole group. A child stays here until its outputs
// close, so even a reaped one's group id still belongs to the members that
// hold them. A child that had ended before the first signal answered; the
// others, unless their time had run out already, are noted as interrupted.
// Asked more than once, the children had their chance to end cleanly: the
// groups are killed and nothing is waited for any more but the children's
// own ends, for a moment.
void SubprocessSet::passOnInterrupts() {
  int caught = watch_.Caught();
  if (caught == passedOn_) return;
  int signal = caught == 1 ? watch_.FirstCaught() : SIGKILL;
  for (const auto& child : running_) {
    if (passedOn_ == 0 && !child->TryReap() && !child->TimedOut()) child->NoteInterrupted(watch_.FirstCaught());
    ::kill(-child->Pid(), signal);
    if (signal == SIGKILL) child->CloseOutputs();
  }
  if (signal == SIGKILL) {
    for (const Lingering& group : lingering_) ::kill(-group.group, SIGKILL);
    lingering_.clear();
    if (!abandonAt_) abandonAt_ = Clock::now() + abandonAfter;
  }
  passedOn_ = caught;
}

// The children are kept in the order they started, and every one has the
// same limit: past the first whose time is not up, none's is. A child that
// ended by itself in time never times out, whatever still holds its
// outputs. Whatever holds the outputs of a child that is being ended is
// ended with its group, and once it is killed its outputs are closed.
std::optional<SubprocessSet::Clock::time_point> SubprocessSet::fireTimeLimits(Clock::time_point now) {
  std::optional<Clock::time_point> next;
  if (!timeLimit_) return next;
  std::vector<ino_t> toEnd;
  std::vector<ino_t> toKill;
  std::vector<Subprocess*> killed;
  for (const auto& child : running_) {
    if (child->Killed()) continue;
    if (!child->TimedOut()) {
      if (child->Reaped()) continue;
      Clock::time_point deadline = child->StartedAt() + *timeLimit_;
      if (now < deadline) {
        earliest(next, deadline);
        break;
      }
      if (child->TryReap()) continue;
      ::kill(-child->Pid(), SIGTERM);
      addPipes(toEnd, *child);
      child->NoteTimedOut(now + killGrace);
    }
    if (now < child->KillAt()) {
      earliest(next, child->KillAt());
      continue;
    }
    ::kill(-child->Pid(), SIGKILL);
    addPipes(toKill, *child);
    child->NoteKilled();
    killed.push_back(child.get());
  }
  SignalPipeWriters(toEnd, SIGTERM);
  SignalPipeWriters(toKill, SIGKILL);
  for (Subprocess* child : killed) child->CloseOutputs();
  return next;
}

std::optional<SubprocessSet::Clock::time_point> SubprocessSet::fireTimers(Clock::time_point now) {
  std::optional<Clock::time_point> next = fireTimeLimits(now);
  for (const auto& child : running_) {
    // A timed-out child's outputs stay open until it is killed.
    if (!child->Reaped() || child->OutputsClosed() || child->TimedOut()) continue;
    Clock::time_point drained = child->EndedAt() + DrainTime;
    if (now < drained) {
      earliest(next, drained);
    } else {
      child->CloseOutputs();
    }
  }
  if (abandonAt_) {
    if (now < *abandonAt_) {
      earliest(next, *abandonAt_);
    } else {
      for (const auto& child : running_) {
        child->CloseOutputs();
        child->Abandon();
      }
    }
  }
  auto still = std::remove_if(lingering_.begin(), lingering_.end(), [&](const Lingering& group) {
    if (!groupLeft(group.group)) return true;
    if (now < group.killAt) return false;
    ::kill(-group.group, SIGKILL);
    return true;
  });
  lingering_.erase(still, lingering_.end());
  // Whether a lingering group has emptied is only seen by looking.
  for (const Lingering& group : lingering_) earliest(next, std::min(group.killAt, now + retryInterval));
  return next;
}

void SubprocessSet::DoWork(std::optional<Clock::time_point> wakeBy) {
  bool mustRetry = sweep();
  if (!Busy()) return;

  Clock::time_point now = Clock::now();
  std::optional<Clock::time_point> deadline = fireTimers(now);
  // The timers may have finished children (a drain that ran out, a killed
  // child given up on): they are watched no more, so take them now.
  if (sweep()) mustRetry = true;
  if (!Busy()) return;
  if (wakeBy) earliest(deadline, *wakeBy);
  if (mustRetry) earliest(deadline, now + retryInterval);

  fds_.clear();
  watched_.clear();
  for (const auto& child : running_) {
    for (int fd : {child->StdoutFd(), child->StderrFd()}) {
      if (fd < 0) continue;
      fds_.push_back({fd, POLLIN, 0});
      watched_.push_back({child.get(), Source::Output});
    }
    if (child->ExitNoticeFd() >= 0) {
      fds_.push_back({child->ExitNoticeFd(), POLLIN, 0});
      watched_.push_back({child.get(), Source::ExitNotice});
    }
  }

  // Nothing to watch and nothing due would be a sleep that only a signal
  // ends, and a group that the last sweep left lingering has no timer yet:
  // look again shortly instead, so the run always ends.
  if ((fds_.empty() && !deadline) || !lingering_.empty()) earliest(deadline, now + retryInterval);

  // The watched signals get through only while the loop sleeps here, so
  // none can slip in between the look at the count and the sleep.
  std::optional<timespec> wait = waitUntil(deadline);
  const timespec* timeout = wait ? &*wait : nullptr;
  // Every descriptor watched is one of ours, so the list never exceeds the
  // open-file limit; should the kernel still refuse it (short of memory),
  // wait a moment, signals let through, and look again rather than spin.
  int ready = ::ppoll(fds_.data(), fds_.size(), timeout, watch_.SleepMask());
  if (ready < 0 && errno != EINTR) ::ppoll(nullptr, 0, &retryWait, watch_.SleepMask());
  // A signal that came as something got ready or the wait ran out is still
  // pending: take it before acting, so that no child starts after it.
  if (ready >= 0) watch_.TakePending();
  passOnInterrupts();
  for (std::size_t k = 0; k < fds_.size(); ++k) {
    if (fds_[k].revents == 0) continue;
    Subprocess* child = watched_[k].child;
    if (watched_[k].source == Source::Output) {
      child->OnReadable(fds_[k].fd);
    } else {
      child->TryReap();
    }
  }
  fireTimers(Clock::now());
  sweep();
}

}  // namespace cluster
