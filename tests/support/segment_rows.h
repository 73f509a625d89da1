// A row of the segment configuration with only what the cluster model
// reads: the content, the role and the host.
#pragma once

#include <cstdint>
#include <string>

#include "cluster/segment_config.h"

namespace testsupport {

inline cluster::SegConfig SegmentRow(std::int64_t content, const std::string& role, const std::string& host) {
  cluster::SegConfig segment;
  segment.ContentID = content;
  segment.Role = role;
  segment.Hostname = host;
  return segment;
}

}  // namespace testsupport
