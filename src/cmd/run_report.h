// The JSON run report that TUVO_REPORT asks for: what ran, how it ended,
// and every host's command with its outputs, kept byte for byte. It is
// written as a stream, host by host, from the run's own outputs, so that it
// costs no copy of them; and with no allocation, so that a signal handler
// can write it too.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cluster/executor.h"
#include "cmd/cluster_data.h"
#include "cmd/json_stream.h"

namespace cmd {

// The report's version: raised when a field changes meaning or goes away.
inline constexpr int RunReportVersion = 1;

// What the report says of one host beyond its command's own fields, worked
// out before the report is written.
struct HostLine {
  const cluster::ShellCommand* command = nullptr;
  const char* ending = "";
  // Why it failed, in the words of its entry on the screen.
  std::optional<std::string> reason;
  std::string signal;
  bool coordinator = false;
  bool standby = false;
  bool segment = false;
};

// The entries of a run's hosts, with its counts.
struct HostLines {
  std::vector<HostLine> lines;
  std::int64_t failed = 0;
  std::int64_t cutShort = 0;
};
HostLines HostLinesOf(const ClusterData& data);

// Everything one report says, each text ready as it stands.
struct RunView {
  std::string_view command;
  std::string_view startedAt;
  std::chrono::steady_clock::duration duration{};
  // The status the program ends with; none when it ends by a signal.
  std::optional<int> exitStatus;
  // The signal that interrupted the run, as SIGTERM; empty for none.
  std::string_view signal;
  // Why the run stopped short of its hosts, or the fatal condition.
  std::optional<std::string_view> error;
  // JSON values: a number or null.
  std::string_view timeLimit = "null";
  std::string_view fanout = "null";
  // Why lines of the run are missing from the log file, as said on
  // standard error; none while every line went in.
  std::optional<std::string_view> logError;
  const HostLines* hosts = nullptr;
};

// Writes the report, one JSON document ended by a newline, and flushes the
// sink. Safe in a signal handler.
void StreamRunReport(ReportSink& sink, const RunView& run);

// The JSON values of the run's options: its time limit and its bound,
// null for none.
std::string TimeLimitValue(const cluster::RunOptions& options);
std::string FanoutValue(const cluster::RunOptions& options);

// "SIGTERM" for the four signals that end a run, without allocating; empty
// for any other.
std::string_view InterruptName(int signal);

// "2024-05-01T12:34:56.789Z": RFC 3339, UTC, milliseconds.
std::string Rfc3339Utc(std::chrono::system_clock::time_point at);

// What a report says about one run, for writing it whole into a text. Data
// and options are those of the run as far as it got: null when it stopped
// before them.
struct RunFacts {
  std::string command;
  std::chrono::system_clock::time_point startedAt;
  std::chrono::steady_clock::duration duration{};
  std::optional<int> exitStatus;
  // The signal that interrupted the run, 0 for none.
  int signal = 0;
  std::optional<std::string> error;
  std::optional<std::string> logError;
  const cluster::RunOptions* options = nullptr;
  const ClusterData* data = nullptr;
};
std::string RunReportDocument(const RunFacts& facts);

}  // namespace cmd
