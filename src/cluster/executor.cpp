#include "cluster/executor.h"

#include <sys/resource.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "cluster/interrupt_watch.h"
#include "cluster/prepared_command.h"
#include "cluster/subprocess.h"
#include "cluster/subprocess_set.h"

namespace cluster {

namespace {

// Each child costs up to three descriptors at once (two pipes, and an exit
// notice); the soft limit is raised to fit them, within the hard limit.
// It is never lowered, and raised no further than needed because children
// inherit it.
void makeRoomForChildren(std::size_t children) {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
  rlim_t wanted = static_cast<rlim_t>(children) * 3 + 256;
  if (limit.rlim_max != RLIM_INFINITY) wanted = std::min(wanted, limit.rlim_max);
  if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < wanted) {
    limit.rlim_cur = wanted;
    ::setrlimit(RLIMIT_NOFILE, &limit);
  }
}

// A start that failed for want of a descriptor or a process: a running
// child frees one when it ends.
bool isLackOfRoom(const operating::Error& error) {
  int errnum = error.Errnum();
  return errnum == EMFILE || errnum == ENFILE || errnum == EAGAIN || errnum == ENOMEM;
}

// A host reached by ssh (rsync runs ssh too) owns only the client's group:
// what else holds its outputs may be a connection master that other
// sessions share.
Leftovers leftoversOf(const PreparedCommand& command) {
  const std::string& program = command.Args().empty() ? command.Path() : command.Args().front();
  std::string_view name(program);
  if (std::size_t slash = name.rfind('/'); slash != std::string_view::npos) name.remove_prefix(slash + 1);
  return name == "ssh" || name == "rsync" ? Leftovers::LeftAlone : Leftovers::Ended;
}

operating::Status start(SubprocessSet& set, const PreparedCommand& command, Subprocess::Streams streams,
                        std::size_t tag) {
  if (!command.Lookup()) return command.Lookup().error();
  return set.Add(command.Path(), command.Args(), streams, tag, command.EnvironmentEntries(), leftoversOf(command));
}

// How long the starts of one round of the loop may go on: at a thousand
// hosts the starts take seconds while the key exchanges hold every CPU,
// and each round looks at every child's descriptors once.
constexpr Clock::duration startsPerRound = std::chrono::milliseconds(50);

// Beyond a billion seconds a limit is as good as none, and still fits the clock.
constexpr double longestTimeLimit = 1e9;

void applyTimeLimit(SubprocessSet& set, const RunOptions& options) {
  if (!(options.TimeLimitSeconds > 0)) return;
  std::chrono::duration<double> limit(std::min(options.TimeLimitSeconds, longestTimeLimit));
  set.SetTimeLimit(std::chrono::duration_cast<Clock::duration>(limit));
}

// The shortest plain decimal that reads back as seconds: 0.000000001, not
// 1e-09; for a caller that gives the limit as a number only (the front end
// gives the operator's text). Not std::to_chars, whose floating-point part
// would bring in the maths library for this one fallback.
std::string shortestPlainDecimal(double seconds) {
  constexpr int mostDigits = 340;  // past the smallest double's last digit
  std::string text;
  for (int digits = 0; digits <= mostDigits; ++digits) {
    text = fmt::format("{:.{}f}", seconds, digits);
    if (std::strtod(text.c_str(), nullptr) == seconds) break;
  }
  return text;
}

operating::Error timedOut(const RunOptions& options) {
  const std::string limit =
      options.TimeLimitText.empty() ? shortestPlainDecimal(options.TimeLimitSeconds) : options.TimeLimitText;
  return operating::Error(fmt::format("timed out after {} s", limit));
}

// One run of a list: the entries still to start, and the children running.
class ListRun {
 public:
  ListRun(std::vector<ShellCommand>& list, const RunOptions& options, RunListener* listener,
          const InterruptWatch& watch)
      : list_(list), options_(options), listener_(listener), watch_(watch), running_(watch, options.Timers) {
    applyTimeLimit(running_, options_);
    for (std::size_t i = 0; i < list_.size(); ++i) {
      if (!list_[i].Completed) waiting_.push_back(i);  // else it ran before; its results stand
    }
    if (listener_ != nullptr) tellAt_ = listener_->Began(list_, Clock::now());
  }

  // Every child starts as soon as the fan-out and the limits on open files
  // and processes let it, in list order; the starts are part of the loop,
  // a few in each round, so that output is read, time limits and the
  // listener's wake-ups kept, and a signal taken while a long list starts.
  // Returns the number cut short by an interrupt, whose signal is then the
  // watch's.
  std::int64_t Run() {
    for (;;) {
      startSome();
      bool more = canStartMore();
      if (running_.Running() == 0 && !more) break;
      running_.DoWork(more ? std::optional<Clock::time_point>(Clock::now()) : tellAt_);
      finishEnded();
      if (listener_ != nullptr && tellAt_ && Clock::now() >= *tellAt_) tellAt_ = listener_->Waiting(Clock::now());
    }
    // Asked to stop: what had not started yet never will.
    for (std::size_t index : waiting_) {
      finish(list_[index], operating::Error(fmt::format("interrupted by {} before its command was started",
                                                        SignalName(watch_.FirstCaught()))));
      cutShort_++;
    }
    if (listener_ != nullptr) listener_->Ended(watch_.SleepMask());
    return cutShort_;
  }

 private:
  bool canStartMore() const { return !waiting_.empty() && watch_.Caught() == 0 && hasRoom() && !roomLacking_; }

  // Starts children for as long as one round may take, and no further once
  // a signal came, not even one that is still pending.
  void startSome() {
    if (roomLacking_) return;
    Clock::time_point until = Clock::now() + startsPerRound;
    while (!waiting_.empty() && hasRoom()) {
      watch_.TakePending();
      if (watch_.Caught() != 0) return;
      std::size_t index = waiting_.front();
      auto started = start(running_, list_[index].Command, Subprocess::Streams::Separate, index);
      // A running child frees room when it ends.
      if (!started && isLackOfRoom(started.error()) && running_.Running() > 0) {
        roomLacking_ = true;
        return;
      }
      waiting_.pop_front();
      if (started) {
        if (listener_ != nullptr) listener_->Started(list_[index]);
      } else {
        finish(list_[index], started.error());
      }
      if (Clock::now() >= until) return;
    }
  }

  // An entry that never started.
  void finish(ShellCommand& entry, const operating::Error& why) {
    entry.Outcome = why;
    entry.Ending = RunEnding::NotStarted;
    entry.Completed = true;
    if (listener_ != nullptr) listener_->Finished(entry);
  }

  // A child counts against the fan-out until it is done, its outputs
  // drained too.
  bool hasRoom() const { return options_.Fanout == 0 || running_.Running() < options_.Fanout; }

  // Fills in the entries of the children that ended.
  void finishEnded() {
    while (std::optional<FinishedChild> child = running_.NextFinished()) {
      ShellCommand& entry = list_[child->Tag];
      entry.Stdout = child->Process->TakeStdout();
      entry.Stderr = child->Process->TakeStderr();
      entry.Outcome = child->Process->ExitStatus();
      entry.WaitStatus = child->Process->WaitStatus();
      entry.Duration = child->Ran;
      entry.Completed = true;
      if (child->InterruptedBy != 0) {
        if (!entry.Outcome) {
          entry.Ending = RunEnding::Interrupted;
          cutShort_++;
        }
      } else if (child->TimedOut) {
        // Failed, whatever its status: it had to be ended.
        entry.Outcome = timedOut(options_);
        entry.Ending = RunEnding::TimedOut;
      }
      if (listener_ != nullptr) listener_->Finished(entry);
      roomLacking_ = false;
    }
  }

  std::vector<ShellCommand>& list_;
  const RunOptions& options_;
  RunListener* listener_;
  const InterruptWatch& watch_;
  SubprocessSet running_;
  std::deque<std::size_t> waiting_;
  std::optional<Clock::time_point> tellAt_;
  std::int64_t cutShort_ = 0;
  // The last start failed for want of room, which a child frees as it ends.
  bool roomLacking_ = false;
};

}  // namespace

RemoteOutput HXDBExecutor::ExecuteClusterCommand(cluster::Scope scope, CommandList commands) {
  if (!commands) commands = std::make_shared<std::vector<ShellCommand>>();
  std::vector<ShellCommand>& list = *commands;
  makeRoomForChildren(options_.Fanout == 0 ? list.size() : std::min(list.size(), options_.Fanout));

  RemoteOutput output;
  InterruptWatch watch(options_.SameHangup);
  output.NumCutShort = ListRun(list, options_, listener_.get(), watch).Run();
  output.Interrupted = watch.End();

  output.Scope = scope;
  for (ShellCommand& entry : list) {
    if (!entry.Outcome) output.FailedCommands.push_back(&entry);
  }
  output.NumErrors = static_cast<std::int64_t>(output.FailedCommands.size());
  output.Commands = std::move(commands);
  return output;
}

LocalOutput HXDBExecutor::ExecuteLocalCommand(const std::string& commandText) {
  LocalOutput output;
  InterruptWatch watch(options_.SameHangup);
  SubprocessSet running(watch, options_.Timers);
  applyTimeLimit(running, options_);
  auto started = start(running, PreparedCommand({"bash", "-c", commandText}), Subprocess::Streams::Merged, 0);
  if (!started) {
    output.Outcome = started.error();
    output.Interrupted = watch.End();
    return output;
  }
  running.WaitAll();
  std::optional<FinishedChild> child = running.NextFinished();
  output.Output = child->Process->TakeStdout();
  output.Outcome = child->TimedOut && child->InterruptedBy == 0 ? operating::Status(timedOut(options_))
                                                                : child->Process->ExitStatus();
  output.Interrupted = watch.End();
  return output;
}

}  // namespace cluster
