// What this program fixes about the components it drives on every host: the
// service's control command and reload endpoint, and the outside tools.
#pragma once

#include "cluster/host_key_policy.h"

namespace cmd {

// The per-host control command, relative to the TUVO_HOME directory; the
// same path on every host. It takes the command name as its one argument.
inline constexpr const char* ControlCommandPath = "/bin/tuvo";
// The control command's extra argument for reset.
inline constexpr const char* ResetForceOption = "--force";

// The reload endpoint: each host asks its own service.
inline constexpr const char* ReloadHost = "localhost";
inline constexpr const char* ReloadPath = "/tuvo/reload";
inline constexpr const char* DefaultReloadPort = "5888";
inline constexpr const char* DefaultReloadProtocol = "http";
// The one protocol value that selects the request with client certificates.
inline constexpr const char* SecureReloadProtocol = "https";

// Every ssh, also rsync's remote shell, accepts a new host's key and refuses
// a changed one.
inline constexpr const char* HostKeyPolicyOption = cluster::HostKeyPolicyOption;

// The outside tools, found through PATH.
inline constexpr const char* RsyncProgram = "rsync";
inline constexpr const char* CurlProgram = "curl";
inline constexpr const char* SshProgram = "ssh";
inline constexpr const char* BashProgram = "bash";

}  // namespace cmd
