// The one loop that drives many children at once: it reads every child's
// standard output and standard error as data arrives, so no child ever
// stalls on a full pipe, and reaps each child as soon as it ends. A child
// is done once it has ended and its outputs are closed; whatever it started
// that still holds them gets a short drain time, and then the outputs are
// closed, so no daemon of a child's can hold the run.
// A signal the watch catches meanwhile is passed on to every running
// child's process group, and the children are waited for; a second one
// kills the groups and waits no more.
// Its timers (the time limit, the drain, and the caller's own wake-ups) are
// the timeout of the same wait: there are no threads.
#pragma once

#include <poll.h>
#include <sys/types.h>

#include <chrono>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cluster/interrupt_watch.h"
#include "cluster/subprocess.h"
#include "operating/error.h"

namespace cluster {

class SubprocessSet {
 public:
  using Clock = std::chrono::steady_clock;

  // The watch must be in place before the first child starts, so that no
  // signal ends this program while its children run on.
  explicit SubprocessSet(const InterruptWatch& watch) : watch_(watch) {}
  SubprocessSet(const SubprocessSet&) = delete;
  SubprocessSet& operator=(const SubprocessSet&) = delete;

  // A child still running this long after its start is ended: SIGTERM to
  // its group and to every other process that holds its outputs, and five
  // seconds later SIGKILL to whatever of those is left, whether or not the
  // child itself has ended by then; its outputs are closed then at the
  // latest.
  void SetTimeLimit(Clock::duration limit) { timeLimit_ = limit; }

  // How long the outputs of a child that ended by itself stay open for
  // whatever it started that still holds them.
  static constexpr Clock::duration DrainTime = std::chrono::seconds(3);

  // Starts a child (see Subprocess::Start) and keeps it until it is taken
  // back through NextFinished.
  operating::Result<Subprocess*> Add(const std::string& path, const std::vector<std::string>& args,
                                     Subprocess::Streams streams, char* const* environment = nullptr);
  // Waits until something happens (output, an end, a signal, a timer, or
  // the caller's wakeBy), deals with it, and moves every child that is done
  // to the finished ones. Returns at once when nothing is left to wait for.
  // The first signal caught is sent on to the children's groups as it is;
  // any further one kills the groups, closes every output, and gives the
  // children a moment to be reaped, after which they are given up on.
  void DoWork(std::optional<Clock::time_point> wakeBy = std::nullopt);
  // A child that is done (outputs closed and reaped), oldest first, or null.
  std::unique_ptr<Subprocess> NextFinished();
  // Runs DoWork until nothing is left to wait for.
  void WaitAll();
  std::size_t Running() const { return running_.size(); }
  // Children running, or the rest of a timed-out child's group still to be
  // killed.
  bool Busy() const { return !running_.empty() || !lingering_.empty(); }

 private:
  // Moves the done children to finished_; true when one of the rest has no
  // exit notice and must be looked at again after a short while.
  bool sweep();
  void passOnInterrupts();
  // Ends the children that ran out of time and kills what is left of them
  // when that is due, closes the outputs whose drain time is over, and gives
  // up on the children killed by a second signal when that is due; returns
  // when the next timer is due.
  std::optional<Clock::time_point> fireTimers(Clock::time_point now);
  std::optional<Clock::time_point> fireTimeLimits(Clock::time_point now);

  enum class Source { Output, ExitNotice };
  struct Watched {
    Subprocess* child;
    Source source;
  };
  // The group of a timed-out child that ended before the rest of its group.
  struct Lingering {
    pid_t group;
    Clock::time_point killAt;
  };

  const InterruptWatch& watch_;
  std::optional<Clock::duration> timeLimit_;
  // In the order they started.
  std::vector<std::unique_ptr<Subprocess>> running_;
  std::deque<std::unique_ptr<Subprocess>> finished_;
  std::vector<Lingering> lingering_;
  int passedOn_ = 0;
  // Once a second signal killed the groups: when the children not reaped
  // by then are given up on.
  std::optional<Clock::time_point> abandonAt_;
  // Rebuilt on every round, kept to spare the allocations.
  std::vector<pollfd> fds_;
  std::vector<Watched> watched_;
};

}  // namespace cluster
