// The file the run report goes to: checked before the run, so that a report
// that cannot be written is refused up front, and replaced whole after it.
#pragma once

#include <string>

#include "operating/error.h"

namespace cmd {

inline constexpr const char* ReportVariable = "TUVO_REPORT";

// Whether a report can be written at path: its directory exists and takes a
// new file, and path is no directory. The error reads: cannot write
// TUVO_REPORT file PATH: REASON.
operating::Status CheckReportFile(const std::string& path);

// Writes text to a new file of mode 0600 beside path, flushes it to disk
// and renames it over path, so that a reader sees the old file or the whole
// new one, never a part. A symbolic link at path is replaced, not followed.
// The error reads as CheckReportFile's.
operating::Status WriteReportFile(const std::string& path, const std::string& text);

}  // namespace cmd
