// The state of one cluster run: the cluster model, the result of the
// parallel run, the number of host commands and the database connection.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "cluster/cluster.h"
#include "cluster/executor.h"
#include "cluster/shell_command.h"
#include "dbconn/dbconn.h"

namespace cmd {

struct ClusterData {
  std::unique_ptr<cluster::Cluster> Cluster;
  std::optional<cluster::RemoteOutput> Output;
  std::int64_t NumHosts = 0;
  // Hosts that failed alike share one entry of the failure list.
  bool GroupFailures = false;
  std::unique_ptr<dbconn::DBConn> connection;
};

}  // namespace cmd
