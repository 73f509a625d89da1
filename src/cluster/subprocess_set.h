// The one loop that drives many children at once: it reads every child's
// standard output and standard error as data arrives, so no child ever
// stalls on a full pipe, and notes each child's end as it comes. A child is
// done once it has ended and its outputs are closed; whatever it started
// that still holds them gets a short drain time, and then the outputs are
// closed, so no daemon of a child's can hold the run.
// A signal the watch catches meanwhile is passed on to every child's
// process group, and the children are waited for; a second one kills the
// groups and waits no more.
// Every child stays unreaped until the set hands it back, so that each
// group it signals is still the child's own; whatever a child orphans is
// adopted (see AdoptedChildren). Its timers (the time limit, the drain,
// and the caller's own wake-ups) are the timeout of the same wait: there
// are no threads.
#pragma once

#include <poll.h>

#include <chrono>
#include <cstddef>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "cluster/adopted_children.h"
#include "cluster/interrupt_watch.h"
#include "cluster/subprocess.h"
#include "operating/error.h"

namespace cluster {

using Clock = std::chrono::steady_clock;

// The set's own timers.
struct ChildTimers {
  // How long the outputs of a child that ended by itself stay open for
  // whatever it started that still holds them.
  Clock::duration Drain = std::chrono::seconds(3);
  // How long a timed-out child's group has after SIGTERM before SIGKILL.
  Clock::duration KillGrace = std::chrono::seconds(5);
  // How long children killed by a second signal have to end: SIGKILL ends
  // a process at once unless it waits inside the kernel (on a dead network
  // file system, say), and then nothing is to be gained by waiting.
  Clock::duration GiveUpAfter = std::chrono::seconds(1);
  // How often to look again at what no descriptor announces: the end of a
  // child without an exit notice, what is left of a timed-out group.
  Clock::duration Retry = std::chrono::milliseconds(50);
};

// What may be ended beside a timed-out child's own group: whatever it left
// holding its outputs (a daemon, a double fork), or nothing. An ssh client
// hands its outputs to a connection master that serves other sessions too,
// and that is not the run's to end.
enum class Leftovers { Ended, LeftAlone };

// A child the set is done with, reaped, with what the set did to it.
struct FinishedChild {
  std::unique_ptr<Subprocess> Process;
  // What the caller gave Add.
  std::size_t Tag = 0;
  // The signal passed on to it while it still ran (0 for none).
  int InterruptedBy = 0;
  // It ran out of time and was ended.
  bool TimedOut = false;
  // From its start to the moment its end was seen (or it was given up on).
  Clock::duration Ran{};
};

class SubprocessSet {
 public:
  // The watch must be in place before the first child starts, so that no
  // signal ends this program while its children run on. SIGCHLD is at its
  // default while the set lives: ignored, the kernel would reap the
  // children at once and free their numbers behind the set's back.
  SubprocessSet(const InterruptWatch& watch, ChildTimers timers = {});
  ~SubprocessSet();
  SubprocessSet(const SubprocessSet&) = delete;
  SubprocessSet& operator=(const SubprocessSet&) = delete;

  // A child still running this long after its start is ended: SIGTERM to
  // its group (and, for Leftovers::Ended, to every adopted child that holds
  // its outputs), and after the kill grace SIGKILL to whatever of those is
  // left, whether or not the child itself has ended by then; its outputs
  // are closed then at the latest. With Leftovers::LeftAlone, outputs that
  // something else holds after the child's end get a drain, as for a child
  // that ended by itself.
  void SetTimeLimit(Clock::duration limit) { timeLimit_ = limit; }

  // Starts a child (see Subprocess::Start) and keeps it until it is handed
  // back through NextFinished with tag.
  operating::Status Add(const std::string& path, const std::vector<std::string>& args, Subprocess::Streams streams,
                        std::size_t tag, char* const* environment = nullptr, Leftovers leftovers = Leftovers::Ended);
  // Waits until something happens (output, an end, a signal, a timer, or
  // the caller's wakeBy), reads what is ready, applies the signals and the
  // timers, and moves every child that is done to the finished ones.
  // Returns at once when nothing is left to wait for.
  void DoWork(std::optional<Clock::time_point> wakeBy = std::nullopt);
  // A child that is done, reaped, oldest first; none when there is none.
  std::optional<FinishedChild> NextFinished();
  // Runs DoWork until nothing is left to wait for.
  void WaitAll();
  // Children not yet done.
  std::size_t Running() const { return children_.size(); }

 private:
  struct Child {
    FinishedChild run;
    Leftovers leftovers;
    Clock::time_point startedAt;
    std::optional<Clock::time_point> endedAt;
    // Once timed out: when SIGKILL is due; none again once it was sent.
    std::optional<Clock::time_point> killAt;
    bool killed = false;
    // Once timed out: the pipes of its outputs, by inode, whose holders are
    // ended with it (Leftovers::Ended), even after our ends are closed.
    std::vector<ino_t> pipes;
  };
  // Passes on the signals caught, ends the children that ran out of time
  // and kills what is left of them when that is due, closes the outputs
  // whose drain is over, and gives up on the children a second signal
  // killed once that is due; returns when to look again.
  std::optional<Clock::time_point> expire(Clock::time_point now);
  void passOnInterrupts(Clock::time_point now);
  // Ends what timed-out children left holding their outputs.
  void endLeftovers();
  bool done(const Child& child, Clock::time_point now);
  // Moves the children that are done to finished_.
  void sweep(Clock::time_point now);

  const InterruptWatch& watch_;
  ChildTimers timers_;
  std::optional<Clock::duration> timeLimit_;
  bool restoreIgnoredChildSignal_ = false;
  // Declared before the children, so that it outlives them.
  AdoptedChildren adopted_;
  // In the order they started.
  std::vector<Child> children_;
  // Their pids, which are not adopted.
  std::unordered_set<pid_t> started_;
  // Whether the adopted children were looked at in this round.
  bool looked_ = false;
  std::deque<Child> finished_;
  int passedOn_ = 0;
  // Once a second signal killed the groups: when the children that have
  // not ended by then are given up on.
  std::optional<Clock::time_point> giveUpAt_;
  std::optional<Clock::time_point> due_;
  // Rebuilt on every round, kept to spare the allocations.
  std::vector<pollfd> fds_;
  // The child each descriptor is of; null for an adopted child's.
  std::vector<Child*> watched_;
  std::vector<int> adoptedFds_;
};

}  // namespace cluster
