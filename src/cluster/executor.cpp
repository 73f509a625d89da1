#include "cluster/executor.h"

#include <sys/resource.h>

#include <algorithm>
#include <cerrno>
#include <deque>
#include <unordered_map>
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

operating::Result<Subprocess*> start(SubprocessSet& set, const PreparedCommand& command,
                                     Subprocess::Streams streams) {
  if (command.LookupError()) return *command.LookupError();
  return set.Add(command.Path(), command.Args(), streams);
}

}  // namespace

RemoteOutput HXDBExecutor::ExecuteClusterCommand(cluster::Scope scope, CommandList commands) {
  if (!commands) commands = std::make_shared<std::vector<ShellCommand>>();
  std::vector<ShellCommand>& list = *commands;
  makeRoomForChildren(list.size());

  // Every child is started before any is waited for, as far as the limits
  // on open files and processes let them all run at once; the rest start,
  // in list order, as earlier ones end.
  RemoteOutput output;
  InterruptWatch watch;
  SubprocessSet running(watch);
  std::unordered_map<const Subprocess*, std::size_t> entryOf;
  std::deque<std::size_t> waiting;
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (!list[i].Completed) waiting.push_back(i);  // one that ran before keeps its results
  }
  auto startWaiting = [&] {
    while (!waiting.empty() && watch.Caught() == 0) {
      ShellCommand& entry = list[waiting.front()];
      auto child = start(running, entry.Command, Subprocess::Streams::Separate);
      if (!child.ok() && isLackOfRoom(child.error()) && running.Running() > 0) return;
      std::size_t index = waiting.front();
      waiting.pop_front();
      if (child.ok()) {
        entryOf.emplace(child.value(), index);
        continue;
      }
      entry.Error = child.error();
      entry.Ending = RunEnding::NotStarted;
      entry.Completed = true;
    }
  };
  startWaiting();
  while (running.Running() > 0) {
    running.DoWork();
    bool ended = false;
    while (std::unique_ptr<Subprocess> child = running.NextFinished()) {
      // Taken out at once: a child started later may get the same address.
      auto found = entryOf.find(child.get());
      ShellCommand& entry = list[found->second];
      entryOf.erase(found);
      entry.Stdout = std::move(child->Stdout());
      entry.Stderr = std::move(child->Stderr());
      entry.Error = child->ExitError();
      entry.Completed = true;
      if (child->InterruptedBy() != 0 && entry.Error) {
        entry.Ending = RunEnding::Interrupted;
        output.NumCutShort++;
      }
      ended = true;
    }
    if (ended) startWaiting();
  }
  // Asked to stop: what had not started yet never will.
  int interrupted = watch.End();
  for (std::size_t index : waiting) {
    ShellCommand& entry = list[index];
    entry.Error = operating::Error(fmt::format("interrupted by {} before its command was started", SignalName(interrupted)));
    entry.Ending = RunEnding::NotStarted;
    entry.Completed = true;
    output.NumCutShort++;
  }

  output.Scope = scope;
  for (ShellCommand& entry : list) {
    if (entry.Error) output.FailedCommands.push_back(&entry);
  }
  output.NumErrors = static_cast<std::int64_t>(output.FailedCommands.size());
  output.Commands = std::move(commands);
  output.Interrupted = interrupted;
  return output;
}

LocalOutput HXDBExecutor::ExecuteLocalCommand(const std::string& commandText) {
  LocalOutput output;
  InterruptWatch watch;
  SubprocessSet running(watch);
  auto started = start(running, PreparedCommand({"bash", "-c", commandText}), Subprocess::Streams::Merged);
  if (!started.ok()) {
    output.Error = started.error();
    output.Interrupted = watch.End();
    return output;
  }
  running.WaitAll();
  std::unique_ptr<Subprocess> child = running.NextFinished();
  output.Output = std::move(child->Stdout());
  output.Error = child->ExitError();
  output.Interrupted = watch.End();
  return output;
}

}  // namespace cluster
