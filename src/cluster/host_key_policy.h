// The host-key policy of every ssh the program starts (directly, or as
// rsync's remote shell): a host never seen before is accepted and recorded
// in the user's known hosts; a host whose recorded key changed is refused.
#pragma once

namespace cluster {

inline constexpr const char* HostKeyPolicyOption = "StrictHostKeyChecking=accept-new";

}  // namespace cluster
