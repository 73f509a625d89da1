// The two scopes the catalogue's commands run with, named after their
// flags so that a test states which hosts a list should reach.
#pragma once

#include "cluster/scope.h"

namespace testsupport {

// Every host, the coordinator's and the standby's included: every command
// but sync.
inline constexpr cluster::Scope EveryHost =
    cluster::SCOPE_HOSTS | cluster::SCOPE_COORDINATOR | cluster::SCOPE_STANDBY;  // 0x0b
// sync: every command runs here (rsync reaches the host), for every host
// but one that holds only the coordinator.
inline constexpr cluster::Scope SyncHosts =
    cluster::SCOPE_HOSTS | cluster::SCOPE_LOCAL | cluster::SCOPE_STANDBY;  // 0x0d

}  // namespace testsupport
