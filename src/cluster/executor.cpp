#include "cluster/executor.h"

#include <sys/resource.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <unordered_map>
#include <utility>

#include <fmt/format.h>

#include "cluster/interrupt_watch.h"
#include "cluster/prepared_command.h"
#include "cluster/progress_line.h"
#include "cluster/subprocess.h"
#include "cluster/subprocess_set.h"

namespace cluster {

namespace {

using Clock = std::chrono::steady_clock;

// How many hosts still waited for the progress line names.
constexpr std::size_t namedInProgress = 2;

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

operating::Result<Subprocess*> start(SubprocessSet& set, const PreparedCommand& command, Subprocess::Streams streams) {
  if (!command.Lookup()) return command.Lookup().error();
  return set.Add(command.Path(), command.Args(), streams, command.EnvironmentEntries());
}

// Beyond a billion seconds a limit is as good as none, and still fits the clock.
constexpr double longestTimeLimit = 1e9;

void applyTimeLimit(SubprocessSet& set, const RunOptions& options) {
  if (!(options.TimeLimitSeconds > 0)) return;
  std::chrono::duration<double> limit(std::min(options.TimeLimitSeconds, longestTimeLimit));
  set.SetTimeLimit(std::chrono::duration_cast<Clock::duration>(limit));
}

// The shortest plain decimal that reads back as seconds: 0.000000001, not
// 1e-09. (Not std::to_chars, whose floating-point part would bring in the
// maths library for this one fallback.)
std::string plainSeconds(double seconds) {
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
      options.TimeLimitText.empty() ? plainSeconds(options.TimeLimitSeconds) : options.TimeLimitText;
  return operating::Error(fmt::format("timed out after {} s", limit));
}

// One run of a list: the entries still to start, the children running, and
// what the progress line counts.
class ListRun {
 public:
  ListRun(std::vector<ShellCommand>& list, const RunOptions& options, const InterruptWatch& watch)
      : list_(list),
        options_(options),
        watch_(watch),
        running_(watch),
        progress_(options.ProgressFd, Clock::now(), options.ProgressAfter, watch.SleepMask()) {
    applyTimeLimit(running_, options_);
    for (std::size_t i = 0; i < list_.size(); ++i) {
      if (list_[i].Completed) {
        count(list_[i]);  // ran before; its results stand
      } else {
        waiting_.push_back(i);
      }
    }
  }

  // Every child is started before any is waited for, as far as the fan-out
  // and the limits on open files and processes let them all run at once;
  // the rest start, in list order, as earlier ones end. Returns the number
  // cut short by an interrupt, whose signal is then the watch's.
  std::int64_t Run() {
    startWaiting();
    while (running_.Busy()) {
      running_.DoWork(progress_.NextDraw());
      if (finishEnded()) startWaiting();
      drawProgress();
    }
    progress_.Erase();
    // Asked to stop: what had not started yet never will.
    for (std::size_t index : waiting_) {
      ShellCommand& entry = list_[index];
      entry.Outcome = operating::Error(
          fmt::format("interrupted by {} before its command was started", SignalName(watch_.FirstCaught())));
      entry.Ending = RunEnding::NotStarted;
      entry.Completed = true;
      cutShort_++;
    }
    return cutShort_;
  }

 private:
  void startWaiting() {
    while (!waiting_.empty() && watch_.Caught() == 0 && hasRoom()) {
      ShellCommand& entry = list_[waiting_.front()];
      auto child = start(running_, entry.Command, Subprocess::Streams::Separate);
      if (!child.ok() && isLackOfRoom(child.error()) && running_.Running() > 0) return;
      std::size_t index = waiting_.front();
      waiting_.pop_front();
      if (child.ok()) {
        entryOf_.emplace(child.value(), index);
        continue;
      }
      entry.Outcome = child.error();
      entry.Ending = RunEnding::NotStarted;
      entry.Completed = true;
      count(entry);
    }
  }

  // A child counts against the fan-out until it is done, its outputs
  // drained too.
  bool hasRoom() const { return options_.Fanout == 0 || running_.Running() < options_.Fanout; }

  // Fills in the entries of the children that ended; true if any did.
  bool finishEnded() {
    bool ended = false;
    while (std::unique_ptr<Subprocess> child = running_.NextFinished()) {
      // Taken out at once: a child started later may get the same address.
      auto found = entryOf_.find(child.get());
      ShellCommand& entry = list_[found->second];
      entryOf_.erase(found);
      entry.Stdout = std::move(child->Stdout());
      entry.Stderr = std::move(child->Stderr());
      entry.Outcome = child->ExitStatus();
      entry.WaitStatus = child->WaitStatus();
      entry.Duration = child->EndedAt() - child->StartedAt();
      entry.Completed = true;
      if (child->InterruptedBy() != 0) {
        if (!entry.Outcome) {
          entry.Ending = RunEnding::Interrupted;
          cutShort_++;
        }
      } else if (child->TimedOut()) {
        // Failed, whatever its status: it had to be ended.
        entry.Outcome = timedOut(options_);
        entry.Ending = RunEnding::TimedOut;
      }
      count(entry);
      ended = true;
    }
    return ended;
  }

  void count(const ShellCommand& entry) {
    done_++;
    if (!entry.Outcome) failed_++;
  }

  void drawProgress() {
    auto due = progress_.NextDraw();
    if (!due) return;
    Clock::time_point now = Clock::now();
    if (now < *due) return;
    auto total = static_cast<std::int64_t>(list_.size());
    // The first entries not yet done, in list order; those before the
    // cursor are all done.
    while (firstNotDone_ < list_.size() && list_[firstNotDone_].Completed) firstNotDone_++;
    std::vector<std::string> names;
    for (std::size_t i = firstNotDone_; i < list_.size() && names.size() <= namedInProgress; ++i) {
      if (!list_[i].Completed) names.push_back(list_[i].Host);
    }
    // Two names and "N more", or up to three names when that is all.
    if (names.size() > namedInProgress && total - done_ > static_cast<std::int64_t>(names.size())) {
      names.resize(namedInProgress);
    }
    // How many run at once tells something only where a bound holds the rest back.
    std::optional<std::int64_t> running;
    if (options_.Fanout != 0) running = static_cast<std::int64_t>(running_.Running());
    progress_.Update(now, done_, total, failed_, names, total - done_, running);
  }

  std::vector<ShellCommand>& list_;
  const RunOptions& options_;
  const InterruptWatch& watch_;
  SubprocessSet running_;
  ProgressLine progress_;
  std::unordered_map<const Subprocess*, std::size_t> entryOf_;
  std::deque<std::size_t> waiting_;
  std::int64_t done_ = 0;
  std::int64_t failed_ = 0;
  std::int64_t cutShort_ = 0;
  std::size_t firstNotDone_ = 0;
};

}  // namespace

RemoteOutput HXDBExecutor::ExecuteClusterCommand(cluster::Scope scope, CommandList commands) {
  if (!commands) commands = std::make_shared<std::vector<ShellCommand>>();
  std::vector<ShellCommand>& list = *commands;
  makeRoomForChildren(options_.Fanout == 0 ? list.size() : std::min(list.size(), options_.Fanout));

  RemoteOutput output;
  InterruptWatch watch;
  output.NumCutShort = ListRun(list, options_, watch).Run();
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
  InterruptWatch watch;
  SubprocessSet running(watch);
  applyTimeLimit(running, options_);
  auto started = start(running, PreparedCommand({"bash", "-c", commandText}), Subprocess::Streams::Merged);
  if (!started.ok()) {
    output.Outcome = started.error();
    output.Interrupted = watch.End();
    return output;
  }
  running.WaitAll();
  std::unique_ptr<Subprocess> child = running.NextFinished();
  output.Output = std::move(child->Stdout());
  output.Outcome =
      child->TimedOut() && child->InterruptedBy() == 0 ? operating::Status(timedOut(options_)) : child->ExitStatus();
  output.Interrupted = watch.End();
  return output;
}

}  // namespace cluster
