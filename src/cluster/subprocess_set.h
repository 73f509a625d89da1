// The one loop that drives many children at once: it reads every child's
// standard output and standard error as data arrives, so no child ever
// stalls on a full pipe, and reaps each child once its outputs are closed.
// A signal the watch catches meanwhile is passed on to every running
// child's process group; the children are still waited for to the end.
#pragma once

#include <poll.h>

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "cluster/interrupt_watch.h"
#include "cluster/subprocess.h"
#include "operating/error.h"

namespace cluster {

class SubprocessSet {
 public:
  // The watch must be in place before the first child starts, so that no
  // signal ends this program while its children run on.
  explicit SubprocessSet(const InterruptWatch& watch) : watch_(watch) {}
  SubprocessSet(const SubprocessSet&) = delete;
  SubprocessSet& operator=(const SubprocessSet&) = delete;

  // Starts a child (see Subprocess::Start) and keeps it until it is taken
  // back through NextFinished.
  operating::Result<Subprocess*> Add(const std::string& path, const std::vector<std::string>& args,
                                     Subprocess::Streams streams);
  // Waits until something happens to the running children (output, an end,
  // a signal), deals with it, and moves every child that is done to the
  // finished ones. Returns at once when none is running. The first signal
  // caught is sent on to the children's groups as it is; any further one
  // kills the groups.
  void DoWork();
  // A child that is done (outputs closed and reaped), oldest first, or null.
  std::unique_ptr<Subprocess> NextFinished();
  // Runs DoWork until no child is running.
  void WaitAll();
  std::size_t Running() const { return running_.size(); }

 private:
  // Moves the done children to finished_; true when one of the rest has no
  // exit notice and must be looked at again after a short while.
  bool sweep();
  void passOnInterrupts();

  enum class Source { Output, ExitNotice };
  struct Watched {
    Subprocess* child;
    Source source;
  };

  const InterruptWatch& watch_;
  std::vector<std::unique_ptr<Subprocess>> running_;
  std::deque<std::unique_ptr<Subprocess>> finished_;
  int passedOn_ = 0;
  // Rebuilt on every round, kept to spare the allocations.
  std::vector<pollfd> fds_;
  std::vector<Watched> watched_;
};

}  // namespace cluster
