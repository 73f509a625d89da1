// The argument vector that runs one shell command text on a host.
#pragma once

#include <string>
#include <vector>

namespace cluster {

// Local: bash, -c, text. Otherwise: ssh, -o, the host-key policy,
// login@host, text, with the login name of the current user read from the
// system seam at every call. The text is one element, never split or
// quoted. A failed user lookup ends the process through the fatal unwind.
std::vector<std::string> ConstructSSHCommand(bool local, const std::string& host, const std::string& text);

}  // namespace cluster
