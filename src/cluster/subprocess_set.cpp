#include "cluster/subprocess_set.h"

#include <signal.h>
#include <time.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "cluster/pipe_writers.h"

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

void addPipes(std::vector<ino_t>& pipes, const Subprocess& process) {
  for (ino_t pipe : process.OutputPipes()) pipes.push_back(pipe);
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
                                     Subprocess::Streams streams, std::size_t tag, char* const* environment) {
  auto process = Subprocess::Start(launcher_, path, args, streams, environment);
  if (!process.ok()) return process.error();
  Clock::time_point now = Clock::now();
  children_.push_back(
      Child{FinishedChild{std::move(process.value()), tag, 0, false, {}}, now, std::nullopt, std::nullopt});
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
    if (passedOn_ == 0 && !process.Ended() && !child.run.TimedOut) child.run.InterruptedBy = watch_.FirstCaught();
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
  // Whatever holds the outputs of the children being ended is found in one
  // look at all processes for all of them.
  std::vector<ino_t> toEnd;
  std::vector<ino_t> toKill;
  std::vector<Subprocess*> killed;
  for (Child& child : children_) {
    Subprocess& process = *child.run.Process;
    // An end no descriptor announces is seen only by looking.
    if (!child.endedAt && process.ExitNoticeFd() < 0 && process.Ended()) child.endedAt = now;
    if (timeLimit_ && !child.run.TimedOut && !child.endedAt && !giveUpAt_) {
      Clock::time_point deadline = child.startedAt + *timeLimit_;
      if (now < deadline) {
        earliest(next, deadline);
      } else if (process.Ended()) {
        child.endedAt = now;  // in time, just
      } else {
        process.SignalGroup(SIGTERM);
        addPipes(toEnd, process);
        child.run.TimedOut = true;
        child.killAt = now + timers_.KillGrace;
      }
    }
    if (!child.endedAt && process.ExitNoticeFd() < 0) earliest(next, now + timers_.Retry);
    if (child.killAt) {
      // Whether what is left of its group has ended is only seen by looking.
      if (now < *child.killAt) {
        earliest(next, process.OutputsClosed() ? std::min(*child.killAt, now + timers_.Retry) : *child.killAt);
        continue;
      }
      process.SignalGroup(SIGKILL);
      addPipes(toKill, process);
      killed.push_back(&process);
      child.killAt.reset();
      continue;
    }
    // A timed-out child's outputs stay open until it is killed.
    if (child.endedAt && !child.run.TimedOut && !process.OutputsClosed()) {
      if (now < *child.endedAt + timers_.Drain) {
        earliest(next, *child.endedAt + timers_.Drain);
      } else {
        process.CloseOutputs();
      }
    }
  }
  SignalPipeWriters(toEnd, SIGTERM);
  SignalPipeWriters(toKill, SIGKILL);
  for (Subprocess* process : killed) process->CloseOutputs();
  return next;
}

// A child is done once its outputs are closed and it has ended, or a
// second signal's wait is over; a timed-out one, also once no other member
// of its group is left, or they were killed.
bool SubprocessSet::done(const Child& child, Clock::time_point now) const {
  const Subprocess& process = *child.run.Process;
  if (!process.OutputsClosed()) return false;
  if (giveUpAt_ && now >= *giveUpAt_) return true;
  if (!child.endedAt) return false;
  return !child.killAt || !GroupHasOthers(process.Pid());
}

void SubprocessSet::sweep(Clock::time_point now) {
  auto still = children_.begin();
  for (Child& child : children_) {
    if (done(child, now)) {
      child.run.Ran = child.endedAt.value_or(now) - child.startedAt;
      finished_.push_back(std::move(child));
    } else {
      *still++ = std::move(child);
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
    Subprocess& process = *watched_[k]->run.Process;
    if (fds_[k].fd == process.ExitNoticeFd()) {
      if (process.Ended()) watched_[k]->endedAt = Clock::now();
    } else {
      process.OnReadable(fds_[k].fd);
    }
  }
  Clock::time_point now = Clock::now();
  due_ = expire(now);
  sweep(now);
}

}  // namespace cluster
