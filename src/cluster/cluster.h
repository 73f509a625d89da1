// The cluster model: the segment configuration indexed by content and by
// host, the command lists a scope selects from it, and the executor that
// runs them.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cluster/executor.h"
#include "cluster/generators.h"
#include "cluster/scope.h"
#include "cluster/segment_config.h"
#include "cluster/shell_command.h"

namespace cluster {

// Built once per run and never changed; its indexes point into Segments,
// so it is neither copied nor moved.
class Cluster {
 public:
  // Indexes segments, kept as they are; installs an HXDBExecutor.
  explicit Cluster(std::vector<SegConfig> segments);
  Cluster(const Cluster&) = delete;
  Cluster& operator=(const Cluster&) = delete;

  // Every distinct content, ascending.
  std::vector<std::int64_t> ContentIDs;
  // Every distinct host, in order of first appearance in Segments.
  std::vector<std::string> Hostnames;
  // The very rows handed to NewCluster.
  const std::vector<SegConfig> Segments;
  // Per content its instances, the primary first when there are exactly two.
  std::map<std::int64_t, std::vector<const SegConfig*>> ByContent;
  // Per host its instances, in Segments order.
  std::map<std::string, std::vector<const SegConfig*>> ByHost;
  // Runs the command lists; a caller may replace it.
  std::shared_ptr<cluster::Executor> Executor;

  // The content of each instance on host, in ByHost order; empty for an unknown host.
  std::vector<std::int64_t> GetContentsForHost(const std::string& host) const;
  // The host of the content's mirror (entry 1) for role "m", else of its
  // entry 0; empty when the content lacks that entry.
  std::string GetHostForContent(std::int64_t content, const std::optional<std::string>& role = std::nullopt) const;

  // One command per host (skipping a host that holds only the coordinator
  // or only the standby unless the scope keeps it) or per content (content
  // -1 only under SCOPE_COORDINATOR). The empty host name gets no call of
  // the generator but an entry that has already failed, naming its rows'
  // dbids. No generator ends the process through the fatal unwind.
  CommandList GenerateCommandList(cluster::Scope scope, const CommandGenerator& generator) const;
  // As GenerateCommandList, with each text run locally (on the coordinator's
  // host, or everywhere under SCOPE_LOCAL) or through ssh on its host. No
  // generator yields an empty list.
  CommandList GenerateSSHCommandList(cluster::Scope scope, const TextGenerator& generator) const;

  RemoteOutput ExecuteClusterCommand(cluster::Scope scope, CommandList commands) const {
    return Executor->ExecuteClusterCommand(scope, std::move(commands));
  }
  // Kept for completeness: this program never calls it.
  LocalOutput ExecuteLocalCommand(const std::string& commandText) const {
    return Executor->ExecuteLocalCommand(commandText);
  }
};

// A new model sharing the rows segments; cannot fail.
std::unique_ptr<Cluster> NewCluster(std::vector<SegConfig> segments);

}  // namespace cluster
