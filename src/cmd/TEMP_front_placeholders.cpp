// TEMPORARY: stand-ins for the catalogue's message lookup and the flag
// values, which come from the command-line front end; deleted when it lands.
#include "cmd/catalogue.h"

namespace cmd {

bool DeleteOnSync = false;
std::string ReloadProfileName;
std::string ReloadServerName;
bool ReloadAutoConfirm = false;

const std::string& command::Message(messageType kind) const {
  static const std::string none;
  auto found = messages.find(kind);
  return found == messages.end() ? none : found->second;
}

}  // namespace cmd
