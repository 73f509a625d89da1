// Placement of the dated log file in hxAdminLogs under the user's home
// directory (from the user database, never $HOME).
#pragma once

#include <memory>
#include <string>

#include "operating/system.h"

namespace hxlog {

// Makes the process-wide logger and opens the day's log file. A second call
// changes nothing. Every failure ends the process through the fatal unwind.
void InitializeLogging(const std::string& program, const std::string& directory);

std::string GenerateLogFileName(const std::string& program, const std::string& directory);
void createLogDirectory(const std::string& directory);
std::shared_ptr<operating::WriteCloser> openLogFile(const std::string& path);

}  // namespace hxlog
