// The one loop that drives many children at once: it reads every child's
// standard output and standard error as data arrives, so no child ever
// stalls on a full pipe, and reaps each child once its outputs are closed.
// A signal the watch catches meanwhile is passed on to every child's
// process group; the loop still waits for all of them to end.
#pragma once

#include <vector>

#include "cluster/interrupt_watch.h"
#include "cluster/subprocess.h"

namespace cluster {

class SubprocessSet {
 public:
  // The watch must be in place before the first child starts, so that no
  // signal ends this program while its children run on.
  explicit SubprocessSet(const InterruptWatch& watch) : watch_(watch) {}
  // Adds a started child; the set does not own it.
  void Add(Subprocess* child) { children_.push_back(child); }
  // Returns when every child added has closed both outputs and ended. The
  // first signal caught is sent on to the children's groups as it is; any
  // further one kills the groups.
  void WaitAll();
  const std::vector<Subprocess*>& Children() const { return children_; }

 private:
  const InterruptWatch& watch_;
  std::vector<Subprocess*> children_;
};

}  // namespace cluster
