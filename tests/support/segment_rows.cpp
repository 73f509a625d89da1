/*
 * Builds segment rows from a content, a role and a host, and makes a cluster of a list of such
 * rows.
 */
#include "support/segment_rows.h"

#include <utility>

namespace testsupport {

cluster::SegConfig SegmentRow(std::int64_t content, const std::string& role, const std::string& host) {
  cluster::SegConfig row;
  row.ContentID = content;
  row.Role = role;
  row.PreferredRole = role;
  row.Hostname = host;
  return row;
}

std::unique_ptr<cluster::Cluster> ClusterOfRows(const SegmentRows& rows) {
  std::vector<cluster::SegConfig> segments;
  // Ids follow the order of the list: the first row gets 1, the third 3.
  std::int64_t dbid = 1;
  for (const auto& [content, role, host] : rows) {
    segments.push_back(SegmentRow(content, role, host));
    segments.back().DbID = dbid++;
  }
  return cluster::NewCluster(std::move(segments));
}

}  // namespace testsupport
