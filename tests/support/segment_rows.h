// Catalogue rows and cluster models written as (content, role, host), the
// three fields that decide which hosts a run reaches.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "cluster/cluster.h"
#include "cluster/segment_config.h"

namespace testsupport {

// One row; its preferred role is its role, every other field left empty.
cluster::SegConfig SegmentRow(std::int64_t content, const std::string& role, const std::string& host);

using SegmentRows = std::vector<std::tuple<std::int64_t, std::string, std::string>>;

// The model of rows given in the catalogue's order, numbered from dbid 1.
std::unique_ptr<cluster::Cluster> ClusterOfRows(const SegmentRows& rows);

}  // namespace testsupport
