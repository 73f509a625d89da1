// The values of the cluster commands' flags; the command line sets them and
// the host command builder reads them.
#include "cmd/catalogue.h"

namespace cmd {

bool DeleteOnSync = false;
std::string ReloadProfileName;
std::string ReloadServerName;
bool ReloadAutoConfirm = false;

}  // namespace cmd
