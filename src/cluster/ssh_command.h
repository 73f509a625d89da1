// The argument vector that runs one shell command text on a host.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "cluster/child_environment.h"

namespace cluster {

// Local: bash, -c, text. Otherwise: ssh, -o, the host-key policy,
// login@host, text, with the login name of the current user read from the
// system seam at every call. The text is one element, never split or
// quoted. A failed user lookup ends the process through the fatal unwind.
std::vector<std::string> ConstructSSHCommand(bool local, const std::string& host, const std::string& text);

// The environment of every command that reaches another host through ssh
// (its own, or rsync's): ours, with ssh told never to run a passphrase
// program (SSH_ASKPASS with a DISPLAY would otherwise have every ssh of a
// run wait on one). Without a terminal it cannot ask either, so a key that
// wants a passphrase fails that host at once, in ssh's words.
std::shared_ptr<const ChildEnvironment> NewSSHEnvironment();

}  // namespace cluster
