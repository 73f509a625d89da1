// Runs command lists: every command of a list at the same time, each once,
// with its standard output and standard error captured in full.
#pragma once

#include <signal.h>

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
#include "cluster/subprocess_set.h"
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
  // At most this many commands of a list run at once, the rest starting in
  // list order as earlier ones end; 0 sets no bound.
  std::size_t Fanout = 0;
  // The drain, the kill grace, the wait after a second signal and the
  // retry interval of the loop (see ChildTimers).
  ChildTimers Timers;
  // A hang-up this soon after the first is that one again: a closing
  // terminal sends two a moment apart (see InterruptWatch).
  Clock::duration SameHangup = std::chrono::seconds(1);
};

// Told what happens as a list runs, so that it can be shown; every call
// comes from the run's own loop, between two waits. A call that returns a
// time asks to be told by then that commands are still waited for (none:
// not at all).
class RunListener {
 public:
  virtual ~RunListener() = default;
  // The run of list begins: the entries already Completed stand as they are.
  virtual std::optional<Clock::time_point> Began(const std::vector<ShellCommand>& list, Clock::time_point now) = 0;
  virtual void Started(const ShellCommand& entry) = 0;
  // The entry is filled in: it ended, or never started.
  virtual void Finished(const ShellCommand& entry) = 0;
  virtual std::optional<Clock::time_point> Waiting(Clock::time_point now) = 0;
  // The run is over. sleepMask lets in the signals the run catches, for a
  // wait that must still end when one comes.
  virtual void Ended(const sigset_t* sleepMask) = 0;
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
// child. Holds only its options and listener, so one instance serves any
// number of runs. Each child runs in a session of its own, without our terminal;
// while children run, SIGINT, SIGTERM, SIGHUP and SIGQUIT are caught and
// passed on to them.
class HXDBExecutor : public Executor {
 public:
  HXDBExecutor() = default;
  // listener, when given, is told how every list's run goes.
  explicit HXDBExecutor(RunOptions options, std::shared_ptr<RunListener> listener = nullptr)
      : options_(std::move(options)), listener_(std::move(listener)) {}

  RemoteOutput ExecuteClusterCommand(cluster::Scope scope, CommandList commands) override;
  LocalOutput ExecuteLocalCommand(const std::string& commandText) override;

 private:
  RunOptions options_;
  std::shared_ptr<RunListener> listener_;
};

}  // namespace cluster
