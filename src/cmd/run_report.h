// The JSON run report that TUVO_REPORT asks for: what ran, how it ended,
// and every host's command with its outputs, kept byte for byte.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "cluster/executor.h"
#include "cmd/cluster_data.h"

namespace cmd {

// What the report says about one run. Data and options are those of the
// run as far as it got: null when it stopped before them.
struct RunFacts {
  std::string command;
  std::chrono::system_clock::time_point startedAt;
  std::chrono::steady_clock::duration duration{};
  // The status the program ends with; none when it ends by a signal.
  std::optional<int> exitStatus;
  // The signal that interrupted the run, 0 for none.
  int signal = 0;
  // Why the run stopped short of its hosts, or the fatal condition.
  std::optional<std::string> error;
  const cluster::RunOptions* options = nullptr;
  const ClusterData* data = nullptr;
};

// The report's version: raised when a field changes meaning or goes away.
inline constexpr int RunReportVersion = 1;

// The report as the text of one JSON document, ended by a newline.
std::string RunReportDocument(const RunFacts& facts);

// "2024-05-01T12:34:56.789Z": RFC 3339, UTC, milliseconds.
std::string Rfc3339Utc(std::chrono::system_clock::time_point at);

}  // namespace cmd
