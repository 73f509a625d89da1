// Runs command lists: every command of a list at the same time, each once,
// with its standard output and standard error captured in full.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cluster/scope.h"
#include "cluster/shell_command.h"
#include "operating/error.h"

namespace cluster {

// The result of one run of a list.
struct RemoteOutput {
  // The scope the run was asked for, stored unchanged.
  cluster::Scope Scope = 0;
  // How many entries of Commands failed.
  std::int64_t NumErrors = 0;
  // The very list that was run, shared with the caller's; never null after a run.
  CommandList Commands;
  // One pointer into *Commands per failed entry, in list order.
  std::vector<ShellCommand*> FailedCommands;
  // The signal that interrupted the run (0 for none): it was passed on to
  // every command still running, and the run still waited for them all.
  // The caller should end as that signal asks, once its reports are out.
  int Interrupted = 0;
  // How many commands the interrupt cut short: those it found running that
  // then failed, and those it kept from starting.
  std::int64_t NumCutShort = 0;
};

// What one local shell command wrote to both streams, merged in the order
// written, and how it ended (ok for a start and exit status 0). Only
// ExecuteLocalCommand gives one, and this program never calls it.
struct LocalOutput {
  std::string Output;
  operating::Status Outcome;
  // The signal that interrupted the command (0 for none), as for a list.
  int Interrupted = 0;
};

// How the real executor watches the commands it runs, beyond their ends.
struct RunOptions {
  // A command still running after this many seconds is ended and fails;
  // 0 sets no limit.
  double TimeLimitSeconds = 0;
  // The limit as the operator wrote it, for the failure's text ("timed out
  // after 2.50 s"); when empty the text shows TimeLimitSeconds in plain
  // decimals, never with an exponent.
  std::string TimeLimitText;
  // A terminal to draw the live progress line of a list's run on; -1 for
  // none.
  int ProgressFd = -1;
  // How long a run lasts before the line first appears: a quick run shows
  // nothing but its reports.
  std::chrono::milliseconds ProgressAfter{1000};
  // At most this many commands of a list run at once, the rest starting in
  // list order as earlier ones end; 0 sets no bound.
  std::size_t Fanout = 0;
};

class Executor {
 public:
  virtual ~Executor() = default;
  // Runs every entry of commands at the same time and returns when all have
  // ended, each entry filled in; failures are in the entries, not returned.
  virtual RemoteOutput ExecuteClusterCommand(cluster::Scope scope, CommandList commands) = 0;
  // Runs bash -c commandText here with standard input from /dev/null.
  // Kept for completeness: this program never calls it.
  virtual LocalOutput ExecuteLocalCommand(const std::string& commandText) = 0;
};

// The real executor: one event loop on the calling thread drives every
// child. Holds only its options, so one instance serves any number of
// runs. Each child runs in a session of its own, without our terminal;
// while children run, SIGINT, SIGTERM, SIGHUP and SIGQUIT are caught and
// passed on to them.
class HXDBExecutor : public Executor {
 public:
  HXDBExecutor() = default;
  explicit HXDBExecutor(RunOptions options) : options_(std::move(options)) {}

  RemoteOutput ExecuteClusterCommand(cluster::Scope scope, CommandList commands) override;
  LocalOutput ExecuteLocalCommand(const std::string& commandText) override;

 private:
  RunOptions options_;
};

}  // namespace cluster
