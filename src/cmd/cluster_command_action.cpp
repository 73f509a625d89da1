#include "cmd/cluster_command_action.h"

#include "cmd/cluster_run.h"
#include "cmd/execute.h"

namespace cmd {

void clusterCommandAction(command& record) {
  auto data = doSetup();
  if (!data) exitWithReturnCode(data.error());
  exitWithReturnCode(clusterRun(record, **data));
}

}  // namespace cmd
