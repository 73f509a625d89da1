// The local-time texts of the log: the date in the file name and the time
// stamp of the default line prefix.
#pragma once

#include <string>

#include "operating/system.h"

namespace hxlog {

// YYYYMMDD in local time.
std::string formatLogDate(operating::TimePoint when);
// YYYYMMDD:HH:MM:SS in local time, 24-hour clock.
std::string formatLogTimestamp(operating::TimePoint when);

}  // namespace hxlog
