#include "cmd/cluster_command_action.h"

#include "cmd/execute.h"
#include "hxlog/logger.h"

namespace cmd {

void clusterCommandAction(command& record) {
  // The cluster run is not wired yet: say so once and fail.
  hxlog::Error("tuvo cluster %s is not available yet", record.name);
  exitWithReturnCode(operating::Error("tuvo cluster " + record.name + " is not available yet"));
}

}  // namespace cmd
