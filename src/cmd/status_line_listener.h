// The status line of a list's run, told by the executor how the run
// goes: hosts done, failures, the first hosts still waited for, and how
// many run at once where a fan-out holds the rest back.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "cluster/executor.h"
#include "cmd/status_line.h"

namespace cmd {

// Whether fd is a terminal that can redraw a line in place (TERM set and
// not dumb).
bool CanDrawStatusLine(int fd);

class StatusLineListener : public cluster::RunListener {
 public:
  // Draws on fd, a terminal, once a run has lasted after; with
  // showRunning, also how many commands run at once.
  StatusLineListener(int fd, bool showRunning, std::chrono::milliseconds after = std::chrono::milliseconds(1000))
      : fd_(fd), showRunning_(showRunning), after_(after) {}

  std::optional<cluster::Clock::time_point> Began(const std::vector<cluster::ShellCommand>& list,
                                                  cluster::Clock::time_point now) override;
  void Started(const cluster::ShellCommand& entry) override;
  void Finished(const cluster::ShellCommand& entry) override;
  std::optional<cluster::Clock::time_point> Waiting(cluster::Clock::time_point now) override;
  void Ended(const sigset_t* sleepMask) override;

 private:
  int fd_;
  bool showRunning_;
  std::chrono::milliseconds after_;
  std::optional<StatusLine> line_;
  const std::vector<cluster::ShellCommand>* list_ = nullptr;
  std::int64_t done_ = 0;
  std::int64_t failed_ = 0;
  std::int64_t running_ = 0;
  // The entries before it are all done.
  std::size_t firstNotDone_ = 0;
};

}  // namespace cmd
