#include "cluster/subprocess_set.h"

#include <signal.h>
#include <time.h>

#include <algorithm>
#include <cerrno>
#include <utility>

namespace cluster {

namespace {

void earliest(std::optional<Clock::time_point>& next, Clock::time_point at) {
  if (!next || at < *next) next = at;
}

timespec asTimespec(Clock::duration wait) {
  auto left = std::max(wait, Clock::duration::zero());
  auto seconds = std::chrono::duration_cast<std::chrono::seconds>(left);
  auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(left - seconds);
  return timespec{static_cast<time_t>(seconds.count()), static_cast<long>(nanoseconds.count())};
}

}  // namespace

SubprocessSet::SubprocessSet(const InterruptWatch& watch, ChildTimers timers) : watch_(watch), timers_(timers) {
  struct sigaction current {};
  if (::sigaction(SIGCHLD, nullptr, &current) != 0) return;
  if (current.sa_handler == SIG_IGN || (current.sa_flags & SA_NOCLDWAIT) != 0) {
    struct sigaction standard {};
    standard.sa_handler = SIG_DFL;
    restoreIgnoredChildSignal_ = ::sigaction(SIGCHLD, &standard, nullptr) == 0;
  }
}

SubprocessSet::~SubprocessSet() {
  if (!restoreIgnoredChildSignal_) return;
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGCHLD, &ignore, nullptr);
}

operating::Status SubprocessSet::Add(const std::string& path, const std::vector<std::string>& args,
                                     Subprocess::Streams streams, std::size_t tag, char* const* environment,
                                     Leftovers leftovers) {
  auto process = Subprocess::Start(path, args, streams, environment);
  if (!process.ok()) return process.error();
  Clock::time_point now = Clock::now();
  started_.insert(process.value()->Pid());
  children_.push_back(Child{FinishedChild{std::move(process.value()), tag, 0, false, {}},
                            leftovers,
                            now,
                            std::nullopt,
                            std::nullopt,
                            false,
                            {}});
  if (timeLimit_) earliest(due_, now + *timeLimit_);
  // Its end is seen only by looking.
  if (children_.back().run.Process->ExitNoticeFd() < 0) earliest(due_, now + timers_.Retry);
  return operating::Ok();
}

std::optional<FinishedChild> SubprocessSet::NextFinished() {
  if (finished_.empty()) return std::nullopt;
  FinishedChild run = std::move(finished_.front().run);
  finished_.pop_front();
  run.Process->Reap();
  started_.erase(run.Process->Pid());
  return run;
}

void SubprocessSet::WaitAll() {
  while (Running() > 0) DoWork();
}

// Sends the signals caught since the last call on to every child's group.
// A child that had ended before the first signal answered; the others,
// unless their time had run out already, are noted as interrupted. Asked
// more than once, the children had their chance to end cleanly: the groups
// are killed and nothing is waited for any more but the children's own
// ends, for a moment.
void SubprocessSet::passOnInterrupts(Clock::time_point now) {
  int caught = watch_.Caught();
  if (caught == passedOn_) return;
  int signal = caught == 1 ? watch_.FirstCaught() : SIGKILL;
  for (Child& child : children_) {
    Subprocess& process = *child.run.Process;
    if (passedOn_ == 0 && !process.HasEnded() && !child.run.TimedOut) child.run.InterruptedBy = watch_.FirstCaught();
    process.SignalGroup(signal);
    if (signal == SIGKILL) {
      process.CloseOutputs();
      child.killAt.reset();
    }
  }
  if (signal == SIGKILL && !giveUpAt_) giveUpAt_ = now + timers_.GiveUpAfter;
  passedOn_ = caught;
}

std::optional<Clock::time_point> SubprocessSet::expire(Clock::time_point now) {
  passOnInterrupts(now);
  std::optional<Clock::time_point> next;
  if (giveUpAt_) earliest(next, *giveUpAt_);
  bool anyTimedOut = false;
  std::vector<Subprocess*> killed;
  for (Child& child : children_) {
    Subprocess& process = *child.run.Process;
    // An end no descriptor announces is seen only by looking.
    if (!child.endedAt && process.ExitNoticeFd() < 0 && process.HasEnded()) child.endedAt = now;
    if (timeLimit_ && !child.run.TimedOut && !child.endedAt && !giveUpAt_) {
      Clock::time_point deadline = child.startedAt + *timeLimit_;
      if (now < deadline) {
        earliest(next, deadline);
      } else if (process.HasEnded()) {
        child.endedAt = now;  // in time, just
      } else {
        if (child.leftovers == Leftovers::Ended) child.pipes = process.OutputPipes();
        process.SignalGroup(SIGTERM);
        child.run.TimedOut = true;
        child.killAt = now + timers_.KillGrace;
      }
    }
    if (!child.endedAt && process.ExitNoticeFd() < 0) earliest(next, now + timers_.Retry);
    if (child.run.TimedOut) {
      // What is left of it is seen only by looking.
      anyTimedOut = true;
      earliest(next, now + timers_.Retry);
    }
    if (child.killAt) {
      if (now >= *child.killAt) {
        process.SignalGroup(SIGKILL);
        killed.push_back(&process);
        child.killAt.reset();
        child.killed = true;
        continue;
      }
      earliest(next, *child.killAt);
      // Outputs held by what is not ours to end are drained, no more.
      if (child.leftovers == Leftovers::Ended || !child.endedAt) continue;
    }
    // A timed-out child's outputs stay open until it is killed, or drain.
    if (child.endedAt && !child.killed && !process.OutputsClosed()) {
      if (now < *child.endedAt + timers_.Drain) {
        earliest(next, *child.endedAt + timers_.Drain);
      } else {
        process.CloseOutputs();
      }
    }
  }
  looked_ = false;
  if (anyTimedOut) {
    adopted_.Look(started_);
    looked_ = true;
    endLeftovers();
  }
  for (Subprocess* process : killed) process->CloseOutputs();
  return next;
}

// SIGTERM goes once to each adopted child that holds the outputs of a
// timed-out child, and SIGKILL once that child was killed: a holder found
// late (adopted only when its parent ended) still gets both.
void SubprocessSet::endLeftovers() {
  std::vector<ino_t> toEnd;
  std::vector<ino_t> toKill;
  for (const Child& child : children_) {
    toEnd.insert(toEnd.end(), child.pipes.begin(), child.pipes.end());
    if (child.killed) toKill.insert(toKill.end(), child.pipes.begin(), child.pipes.end());
  }
  adopted_.SignalHolders(toEnd, SIGTERM);
  adopted_.SignalHolders(toKill, SIGKILL);
}

// A child is done once its outputs are closed and it has ended, or a
// second signal's wait is over; a timed-out one, also once no process is
// left in its session, or they were killed.
bool SubprocessSet::done(const Child& child, Clock::time_point now) {
  Subprocess& process = *child.run.Process;
  if (!process.OutputsClosed()) return false;
  if (giveUpAt_ && now >= *giveUpAt_) return true;
  if (!child.endedAt) return false;
  if (!child.run.TimedOut) return true;
  // Without a look at our children, only the grace tells.
  if (!looked_) return child.killed;
  // Every process left in its session descends from an adopted child.
  if (adopted_.AnyInSession(process.Pid())) return false;
  // A member that left the tree of its session (whose parent started a
  // session of its own) is not seen there: its group still has the number.
  if (!child.killed) process.SignalGroup(SIGKILL);
  return true;
}

void SubprocessSet::sweep(Clock::time_point now) {
  auto still = children_.begin();
  for (Child& child : children_) {
    if (done(child, now)) {
      child.run.Ran = child.endedAt.value_or(now) - child.startedAt;
      finished_.push_back(std::move(child));
    } else {
      // Not onto itself: a vector moved onto itself is left empty.
      if (&*still != &child) *still = std::move(child);
      ++still;
    }
  }
  children_.erase(still, children_.end());
}

void SubprocessSet::DoWork(std::optional<Clock::time_point> wakeBy) {
  if (children_.empty()) return;
  std::optional<Clock::time_point> deadline = due_;
  if (wakeBy) earliest(deadline, *wakeBy);
  fds_.clear();
  watched_.clear();
  for (Child& child : children_) {
    Subprocess& process = *child.run.Process;
    for (int fd : {process.StdoutFd(), process.StderrFd(), process.ExitNoticeFd()}) {
      if (fd < 0) continue;
      fds_.push_back({fd, POLLIN, 0});
      watched_.push_back(&child);
    }
  }
  // The adopted children's ends, to reap them.
  adoptedFds_.clear();
  adopted_.AddExitNotices(adoptedFds_);
  for (int fd : adoptedFds_) {
    fds_.push_back({fd, POLLIN, 0});
    watched_.push_back(nullptr);
  }
  // Nothing to watch and nothing due would be a sleep that only a signal
  // ends: look again shortly instead, so the run always ends.
  if (fds_.empty() && !deadline) earliest(deadline, Clock::now() + timers_.Retry);

  // The watched signals get through only while the loop sleeps here, so
  // none can slip in between the look at the count and the sleep.
  timespec wait{};
  if (deadline) wait = asTimespec(*deadline - Clock::now());
  int ready = ::ppoll(fds_.data(), fds_.size(), deadline ? &wait : nullptr, watch_.SleepMask());
  // Every descriptor watched is one of ours, so the list never exceeds the
  // open-file limit; should the kernel still refuse it (short of memory,
  // or the limit lowered meanwhile), wait a moment, signals let through,
  // and look again rather than spin.
  if (ready < 0 && errno != EINTR) {
    timespec retry = asTimespec(timers_.Retry);
    ::ppoll(nullptr, 0, &retry, watch_.SleepMask());
  }
  // A signal that came as something got ready or the wait ran out is still
  // pending: take it before acting, so that no child starts after it.
  if (ready >= 0) watch_.TakePending();
  for (std::size_t k = 0; ready > 0 && k < fds_.size(); ++k) {
    if (fds_[k].revents == 0) continue;
    if (watched_[k] == nullptr) {
      adopted_.OnExitNotice(fds_[k].fd);
      continue;
    }
    Subprocess& process = *watched_[k]->run.Process;
    if (fds_[k].fd == process.ExitNoticeFd()) {
      if (process.HasEnded()) watched_[k]->endedAt = Clock::now();
    } else {
      process.OnReadable(fds_[k].fd);
    }
  }
  Clock::time_point now = Clock::now();
  due_ = expire(now);
  sweep(now);
}

}  // namespace cluster
