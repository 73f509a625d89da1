// The one loop that drives many children at once: it reads every child's
// standard output and standard error as data arrives, so no child ever
// stalls on a full pipe, and reaps each child once its outputs are closed.
#pragma once

#include <vector>

#include "cluster/subprocess.h"

namespace cluster {

class SubprocessSet {
 public:
  // Adds a started child; the set does not own it.
  void Add(Subprocess* child) { children_.push_back(child); }
  // Returns when every child added has closed both outputs and ended.
  void WaitAll();
  const std::vector<Subprocess*>& Children() const { return children_; }

 private:
  std::vector<Subprocess*> children_;
};

}  // namespace cluster
