// The fixed table of the eleven cluster commands: name, hosts, required
// environment, confirmation switch and texts.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "cluster/generators.h"
#include "cluster/scope.h"
#include "operating/error.h"
#include "operating/system.h"

namespace cmd {

using commandName = std::string;
using envVar = std::string;
using messageType = int;

inline constexpr messageType MSG_SUCCESS = 0;
inline constexpr messageType MSG_STATUS = 1;
inline constexpr messageType MSG_ERROR = 2;
inline constexpr messageType MSG_WARNING = 3;
inline constexpr messageType MSG_STANDBY = 4;

struct command {
  commandName name;
  std::map<messageType, std::string> messages;
  cluster::Scope whereToRun = 0;
  std::vector<envVar> envVars;
  bool warn = false;

  // Checks the environment and builds the generator of host commands
  // (asking the reload confirmation where due). Errors are returned, not logged.
  operating::Result<cluster::HostTextGenerator> GetFunctionToExecute();

  // Asks the confirmation question when `warn` is on; an error when declined.
  operating::Status Warn(operating::ReadCloserAt& input);

  // The message of the given kind, or the empty text when the record lacks it.
  const std::string& Message(messageType kind) const;
  bool HasMessage(messageType kind) const { return messages.count(kind) != 0; }
};

extern command InitCommand;
extern command StartCommand;
extern command StopCommand;
extern command SyncCommand;
extern command ReloadCommand;
extern command StatusCommand;
extern command RegisterCommand;
extern command ResetCommand;
extern command RestartCommand;
extern command PrepareCommand;
extern command MigrateCommand;

// Fills the records' message tables; runs once at start-up.
void InitializeCatalogueMessages();

// The flag values read by the builder; set by the command line.
extern bool DeleteOnSync;
extern std::string ReloadProfileName;
extern std::string ReloadServerName;
extern bool ReloadAutoConfirm;

}  // namespace cmd
