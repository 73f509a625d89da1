// Placement of the dated log file in hxAdminLogs under the user's home
// directory (from the user database, never $HOME).
#pragma once

#include <memory>
#include <string>

#include "hxlog/log_file_owners.h"
#include "operating/system.h"

namespace hxlog {

// Makes the process-wide logger and opens the day's log file. A second call
// changes nothing. Every failure ends the process through the fatal unwind.
void InitializeLogging(const std::string& program, const std::string& directory);

std::string GenerateLogFileName(const std::string& program, const std::string& directory);
void createLogDirectory(const std::string& directory);
// Ends the run when the log directory, or a symbolic link by which it is
// reached, belongs to anyone but root and the user, or when others may
// write to the directory.
void checkLogDirectoryOwner(const std::string& directory, const LogOwners& owners);
// Opens the day's file for appending without waiting on it: only a regular
// file of root's or the current user's that others may not write to,
// reached directly or through a symbolic link of root's or the current
// user's. Every refusal ends the run.
std::shared_ptr<operating::WriteCloser> openLogFile(const std::string& path);

}  // namespace hxlog
