// The failed-host list that follows the summary of a failed run: one entry
// per failed host in the order of the hosts, or, where TUVO_GROUP_FAILURES
// asks for it, one entry per set of hosts whose entries would show the same
// lines, headed by their names in range form and their count.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "operating/error.h"

namespace cmd {

inline constexpr const char* GroupFailuresVariable = "TUVO_GROUP_FAILURES";

// "1" or "on": grouped; empty, "0" or "off": one entry per host. Anything
// else is an error naming the variable and the value.
operating::Result<bool> ParseGroupFailures(const std::string& text);

// The same for this process's TUVO_GROUP_FAILURES; unset is off.
operating::Result<bool> GroupFailuresFromEnvironment();

// One failed host: its name and what its entry shows after "==> ".
struct FailedEntry {
  std::string_view host;
  std::string shown;
};

// "host ==> shown\n" for each entry in turn. Grouped, the entries that show
// the same lines as an earlier one join it: "sdw[1-3,7] (4 hosts) ==>
// shown\n" where the first of them stands; an entry shown by no other host
// is as it is ungrouped.
std::string FailureList(const std::vector<FailedEntry>& entries, bool grouped);

}  // namespace cmd
