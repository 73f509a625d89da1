// One row of the coordinator's segment configuration, and the reader that
// picks the query by server version and role selection.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "operating/error.h"

namespace dbconn {
class DBConn;
}

namespace cluster {

struct SegConfig {
  std::int64_t DbID = 0;
  std::int64_t ContentID = 0;
  std::string Role;
  std::string PreferredRole;
  std::string Mode;
  std::string Status;
  std::int64_t Port = 0;
  std::string Hostname;
  std::string Address;
  std::string DataDir;
};

// Reads the instances that the role selectors choose: exactly one true
// selector reads every instance; exactly two with the second true reads
// mirrors only; anything else reads primaries only. Rows come ordered by
// content, primary before mirror.
operating::Result<std::vector<SegConfig>> GetSegmentConfiguration(dbconn::DBConn& connection,
                                                                  const std::vector<bool>& roles);

}  // namespace cluster
