// The catalogue queries that read the segment configuration, and the choice
// between them by server version and role selection.
#pragma once

#include <string>
#include <vector>

#include "dbconn/version.h"

namespace cluster {

// The query for servers before 6, which joins the filespace catalogue for
// the data directory, and the one for servers from 6 on. Each has one %s,
// for the filter line.
extern const char* const SegmentQueryBefore6;
extern const char* const SegmentQuery;

// The query text for the version and the role selectors (see
// GetSegmentConfiguration).
std::string SegmentConfigurationQuery(const dbconn::HXDBVersion& version, const std::vector<bool>& roles);

}  // namespace cluster
