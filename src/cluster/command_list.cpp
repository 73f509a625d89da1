// The per-host and per-content command lists of a cluster model.
#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "cluster/cluster.h"
#include "cluster/ssh_command.h"
#include "hxlog/logger.h"

namespace cluster {

namespace {

constexpr std::int64_t CoordinatorContent = -1;

// A row without a host name addresses no host, so nothing may run for it
// (ssh to "user@" and no host). It fails unrun, already completed, with a
// reason that stands where a host's own words would and names the rows to
// mend.
ShellCommand unaddressedHost(cluster::Scope scope, const std::vector<const SegConfig*>& rows) {
  std::vector<std::int64_t> dbids;
  dbids.reserve(rows.size());
  for (const SegConfig* segment : rows) dbids.push_back(segment->DbID);
  std::sort(dbids.begin(), dbids.end());
  operating::Error reason(fmt::format("no host name in the segment configuration for dbid {}", fmt::join(dbids, ", ")));
  ShellCommand command;
  command.Scope = scope;
  command.Content = HostWiseContent;
  command.Stderr = reason.Message();
  command.Outcome = reason;
  command.Completed = true;
  return command;
}

}  // namespace

CommandList Cluster::GenerateCommandList(cluster::Scope scope, const CommandGenerator& generator) const {
  auto list = std::make_shared<std::vector<ShellCommand>>();
  // Every host runs the same program or two: each is looked up once.
  ProgramLookups lookups;
  if (const auto* byHost = std::get_if<HostCommandGenerator>(&generator); byHost != nullptr && *byHost) {
    std::string coordinatorHost = GetHostForContent(CoordinatorContent, "p");
    std::string standbyHost = GetHostForContent(CoordinatorContent, "m");
    // At most one entry a host, made once: a growing list would hold its
    // old and new copy at once.
    list->reserve(Hostnames.size());
    for (const std::string& host : Hostnames) {
      bool alone = ByHost.at(host).size() == 1;
      if (alone && host == coordinatorHost && (scope & SCOPE_COORDINATOR) == 0) continue;
      if (alone && host == standbyHost && (scope & SCOPE_STANDBY) == 0) continue;
      if (host.empty()) {
        list->push_back(unaddressedHost(scope, ByHost.at(host)));
        continue;
      }
      list->push_back(NewShellCommand(scope, HostWiseContent, host, (*byHost)(host), lookups));
    }
    return list;
  }
  // Content-wise: never taken by this program.
  if (const auto* byContent = std::get_if<ContentCommandGenerator>(&generator); byContent != nullptr && *byContent) {
    list->reserve(ContentIDs.size());
    for (std::int64_t content : ContentIDs) {
      if (content == CoordinatorContent && (scope & SCOPE_COORDINATOR) == 0) continue;
      list->push_back(NewShellCommand(scope, content, "", (*byContent)(content), lookups));
    }
    return list;
  }
  hxlog::Fatal(std::nullopt, "Generator function passed to GenerateCommandList had an invalid function header.");
}

CommandList Cluster::GenerateSSHCommandList(cluster::Scope scope, const TextGenerator& generator) const {
  std::string coordinatorHost = GetHostForContent(CoordinatorContent);
  bool allLocal = (scope & SCOPE_LOCAL) != 0;
  CommandList list;
  if (const auto* byHost = std::get_if<HostTextGenerator>(&generator); byHost != nullptr && *byHost) {
    HostCommandGenerator wrapped = [&](const std::string& host) {
      bool local = host == coordinatorHost || allLocal;
      return ConstructSSHCommand(local, host, (*byHost)(host));
    };
    list = GenerateCommandList(scope, wrapped);
  } else if (const auto* byContent = std::get_if<ContentTextGenerator>(&generator);
             byContent != nullptr && *byContent) {
    // Content-wise: never taken by this program.
    ContentCommandGenerator wrapped = [&](std::int64_t content) {
      std::string target = GetHostForContent(content);
      bool local = target == coordinatorHost || allLocal;
      return ConstructSSHCommand(local, target, (*byContent)(content));
    };
    list = GenerateCommandList(scope, wrapped);
  } else {
    return std::make_shared<std::vector<ShellCommand>>();
  }
  // Every command but the coordinator's own reaches its host through ssh:
  // directly, or under SCOPE_LOCAL by its own means (rsync's remote shell).
  std::shared_ptr<const ChildEnvironment> sshEnvironment;
  for (ShellCommand& command : *list) {
    std::string target = command.Content == HostWiseContent ? command.Host : GetHostForContent(command.Content);
    if (command.Completed || (target == coordinatorHost && !allLocal)) continue;
    if (!sshEnvironment) sshEnvironment = NewSSHEnvironment();
    command.Command.SetEnvironment(sshEnvironment);
  }
  return list;
}

}  // namespace cluster
