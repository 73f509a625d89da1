#include "cluster/executor.h"

#include <sys/resource.h>

#include <algorithm>
#include <unordered_map>
#include <utility>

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

  // Every child is started before any is waited for.
  InterruptWatch watch;
  SubprocessSet running(watch);
  std::unordered_map<const Subprocess*, std::size_t> entryOf;
  for (std::size_t i = 0; i < list.size(); ++i) {
    ShellCommand& entry = list[i];
    if (entry.Completed) continue;  // ran before; its results stand
    auto child = start(running, entry.Command, Subprocess::Streams::Separate);
    if (!child.ok()) {
      entry.Error = child.error();
      entry.Completed = true;
      continue;
    }
    entryOf.emplace(child.value(), i);
  }
  while (running.Running() > 0) {
    running.DoWork();
    while (std::unique_ptr<Subprocess> child = running.NextFinished()) {
      ShellCommand& entry = list[entryOf.at(child.get())];
      entry.Stdout = std::move(child->Stdout());
      entry.Stderr = std::move(child->Stderr());
      entry.Error = child->ExitError();
      entry.Completed = true;
    }
  }

  RemoteOutput output;
  output.Scope = scope;
  for (ShellCommand& entry : list) {
    if (entry.Error) output.FailedCommands.push_back(&entry);
  }
  output.NumErrors = static_cast<std::int64_t>(output.FailedCommands.size());
  output.Commands = std::move(commands);
  output.Interrupted = watch.End();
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
