/*
 * Builds the argument vector for running a shell text locally or through ssh, and the environment
 * that goes with ssh.
 */
#include "cluster/ssh_command.h"

#include <unistd.h>

#include "cluster/host_key_policy.h"
#include "hxlog/logger.h"
#include "operating/system.h"

namespace cluster {

namespace {

std::string currentLogin() {
  auto system = operating::System;
  // A missing system or lookup function becomes an error too, so it ends in the same Fatal as a
  // failed lookup.
  operating::Result<operating::UserRecord> user =
      system && system->CurrentUser
          ? system->CurrentUser()
          : operating::Result<operating::UserRecord>(operating::Error("no user lookup available"));
  if (!user.ok()) {
    hxlog::Fatal(std::nullopt, "Could not find the login name of user id %d for ssh: %s", static_cast<long>(::getuid()),
                 user.error().Message());
  }
  return user->Username;
}

}  // namespace

std::vector<std::string> ConstructSSHCommand(bool local, const std::string& host, const std::string& text) {
  // Returns before currentLogin, so a local command never depends on the user lookup.
  if (local) return {"bash", "-c", text};
  return {"ssh", "-o", HostKeyPolicyOption, fmt::sprintf("%s@%s", currentLogin(), host), text};
}

std::shared_ptr<const ChildEnvironment> NewSSHEnvironment() {
  return std::make_shared<const ChildEnvironment>(
      std::vector<std::pair<std::string, std::string>>{{"SSH_ASKPASS_REQUIRE", "never"}});
}

}  // namespace cluster
