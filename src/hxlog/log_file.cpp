// TEMPORARY STUB: replaced by the real log file placement.
#include "hxlog/log_file.h"

namespace hxlog {

void InitializeLogging(const std::string&, const std::string&) {}

}  // namespace hxlog
