/*
 * Indexes the segment rows by content and by host in one pass of the constructor, then answers
 * lookups from those indexes, with an empty result for an unknown content or host.
 */
#include "cluster/cluster.h"

#include <algorithm>
#include <utility>

namespace cluster {

Cluster::Cluster(std::vector<SegConfig> segments)
    : Segments(std::move(segments)), Executor(std::make_shared<HXDBExecutor>()) {
  // Walks the member, not the parameter, which is already moved from: the indexes keep the
  // addresses of these rows.
  for (const SegConfig& segment : Segments) {
    auto& instances = ByContent[segment.ContentID];
    instances.push_back(&segment);
    // Rows normally arrive primary first; a pair that came mirror first is put right.
    if (instances.size() == 2 && instances[0]->Role == "m") std::swap(instances[0], instances[1]);

    auto& onHost = ByHost[segment.Hostname];
    onHost.push_back(&segment);
    // A size of one means this row is the host's first, so each name is listed once.
    if (onHost.size() == 1) Hostnames.push_back(segment.Hostname);
  }
  for (const auto& [content, instances] : ByContent) ContentIDs.push_back(content);
  std::sort(ContentIDs.begin(), ContentIDs.end());
}

std::vector<std::int64_t> Cluster::GetContentsForHost(const std::string& host) const {
  std::vector<std::int64_t> contents;
  auto found = ByHost.find(host);
  if (found == ByHost.end()) return contents;
  for (const SegConfig* segment : found->second) contents.push_back(segment->ContentID);
  return contents;
}

std::string Cluster::GetHostForContent(std::int64_t content, const std::optional<std::string>& role) const {
  auto found = ByContent.find(content);
  if (found == ByContent.end()) return "";
  const auto& instances = found->second;
  // With a single row for a content, role "m" asks for entry 1 of 1 and gets the empty string.
  std::size_t entry = role && *role == "m" ? 1 : 0;
  return instances.size() > entry ? instances[entry]->Hostname : "";
}

std::unique_ptr<Cluster> NewCluster(std::vector<SegConfig> segments) {
  return std::make_unique<Cluster>(std::move(segments));
}

}  // namespace cluster
