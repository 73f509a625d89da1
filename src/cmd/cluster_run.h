// One cluster command from set-up to its result: connect, read the segment
// configuration, confirm, build, run on every selected host, report.
#pragma once

#include <functional>
#include <memory>

#include "cmd/catalogue.h"
#include "cmd/cluster_data.h"
#include "operating/error.h"

namespace cmd {

// Connects to the coordinator database and builds the cluster model; logs
// and returns the error when either fails.
operating::Result<std::unique_ptr<ClusterData>> doSetup();

// Runs the record's command on its hosts; the connection is closed on every
// way out. The error, when present, is the one that ended the run. When a
// signal interrupted the run, throws Interrupted after the reports.
// hostsEnded, when given, is called once the hosts' commands have ended,
// before the summary.
operating::Status clusterRun(command& record, ClusterData& data, const std::function<void()>& hostsEnded = {});

}  // namespace cmd
