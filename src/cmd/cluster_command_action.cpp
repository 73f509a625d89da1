#include "cmd/cluster_command_action.h"

#include <memory>

#include "cmd/cluster_run.h"
#include "cmd/execute.h"
#include "cmd/host_run_options.h"
#include "hxlog/logger.h"

namespace cmd {

void clusterCommandAction(command& record) {
  // A setting that cannot be used stops the run before the database is asked.
  auto options = HostRunOptionsFromEnvironment();
  if (!options) {
    hxlog::Error("Error: %s", options.error().Message());
    exitWithReturnCode(options.error());
  }
  auto data = doSetup();
  if (!data) exitWithReturnCode(data.error());
  (*data)->Cluster->Executor = std::make_shared<cluster::HXDBExecutor>(*options);
  exitWithReturnCode(clusterRun(record, **data));
}

}  // namespace cmd
