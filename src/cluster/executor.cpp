#include "cluster/executor.h"

#include <sys/resource.h>

#include <algorithm>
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

operating::Result<std::unique_ptr<Subprocess>> start(const PreparedCommand& command,
                                                     Subprocess::Streams streams) {
  if (command.LookupError()) return *command.LookupError();
  return Subprocess::Start(command.Path(), command.Args(), streams);
}

}  // namespace

RemoteOutput HXDBExecutor::ExecuteClusterCommand(cluster::Scope scope, CommandList commands) {
  if (!commands) commands = std::make_shared<std::vector<ShellCommand>>();
  std::vector<ShellCommand>& list = *commands;
  makeRoomForChildren(list.size());

  // Every child is started before any is waited for.
  std::vector<std::unique_ptr<Subprocess>> children(list.size());
  InterruptWatch watch;
  SubprocessSet running(watch);
  for (std::size_t i = 0; i < list.size(); ++i) {
    ShellCommand& entry = list[i];
    if (entry.Completed) continue;  // ran before; its results stand
    auto child = start(entry.Command, Subprocess::Streams::Separate);
    if (!child.ok()) {
      entry.Error = child.error();
      entry.Completed = true;
      continue;
    }
    children[i] = std::move(child.value());
    running.Add(children[i].get());
  }
  running.WaitAll();

  RemoteOutput output;
  output.Scope = scope;
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (children[i] == nullptr) continue;
    ShellCommand& entry = list[i];
    entry.Stdout = std::move(children[i]->Stdout());
    entry.Stderr = std::move(children[i]->Stderr());
    entry.Error = children[i]->ExitError();
    entry.Completed = true;
    children[i].reset();
  }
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
  auto child = start(PreparedCommand({"bash", "-c", commandText}), Subprocess::Streams::Merged);
  if (!child.ok()) {
    output.Error = child.error();
    output.Interrupted = watch.End();
    return output;
  }
  SubprocessSet running(watch);
  running.Add(child.value().get());
  running.WaitAll();
  output.Output = std::move(child.value()->Stdout());
  output.Error = child.value()->ExitError();
  output.Interrupted = watch.End();
  return output;
}

}  // namespace cluster
