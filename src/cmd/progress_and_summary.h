// What a cluster run prints around its host commands: the progress line
// before they start, and the summary (with one entry per failed host) after.
#pragma once

#include <cstdint>
#include <string>

#include "cmd/catalogue.h"
#include "cmd/cluster_data.h"
#include "cmd/failure_entry.h"
#include "operating/error.h"

namespace cmd {

// Prints the progress line, naming the standby coordinator's host when it
// holds nothing else.
void GenerateStatusReport(const command& record, const ClusterData& data);

// Prints the summary; on failure also the failed-host list, which is then
// the returned error's text.
operating::Status GenerateOutput(const command& record, const ClusterData& data);

bool isStandbyAloneOnHost(const ClusterData& data);

// "" for exactly one, "s" for every other count.
std::string handlePlurality(std::int64_t count);

}  // namespace cmd
