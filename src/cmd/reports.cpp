/*
 * Words the two messages around a cluster run: GenerateStatusReport logs the progress line from
 * the record's templates, and GenerateOutput turns the finished run's outputs into a summary and a
 * status. Both take their host count from the same ClusterData. GenerateOutput reads data.Output
 * unchecked, so it must be set by then. On failure, the text logged is also the returned error's
 * text.
 */
#include "cmd/reports.h"

#include <fmt/format.h>

#include "cluster/scope.h"
#include "hxlog/logger.h"

namespace cmd {

std::string handlePlurality(std::int64_t count) { return count == 1 ? "" : "s"; }

bool isStandbyAloneOnHost(const ClusterData& data) {
  const std::string host = data.Cluster->GetHostForContent(-1, "m");
  if (host.empty()) return false;
  return data.Cluster->GetContentsForHost(host).size() == 1;
}

void GenerateStatusReport(const command& record, const ClusterData& data) {
  if (!record.HasMessage(MSG_STANDBY)) {
    hxlog::Info(record.Message(MSG_STATUS), data.NumHosts, handlePlurality(data.NumHosts));
    return;
  }
  // The coordinator's host is named on its own in the sentence, and so is the
  // standby's when it holds nothing else; the rest are segment hosts.
  std::int64_t segmentHosts = data.NumHosts;
  // With 5 hosts, the coordinator in scope and a standby alone on its host, 5 - 1 - 1 leaves 3
  // segment hosts.
  if ((record.whereToRun & cluster::SCOPE_COORDINATOR) != 0) segmentHosts--;
  std::string standby;
  if (isStandbyAloneOnHost(data)) {
    standby = record.Message(MSG_STANDBY);
    segmentHosts--;
  }
  hxlog::Info(record.Message(MSG_STATUS), standby, segmentHosts, handlePlurality(segmentHosts));
}

std::string firstLinesOfOutput(const std::string& text) {
  const std::size_t first = text.find('\n');
  if (first == std::string::npos) return text;
  // Text with fewer than two line feeds comes back whole; "a", "b", "c" on three lines become "a",
  // "b...".
  const std::size_t second = text.find('\n', first + 1);
  if (second == std::string::npos) return text;
  return text.substr(0, second) + "...";
}

operating::Status GenerateOutput(const command& record, const ClusterData& data) {
  const cluster::RemoteOutput& output = *data.Output;
  if (output.NumErrors == 0) {
    hxlog::Info(record.Message(MSG_SUCCESS), data.NumHosts, data.NumHosts, handlePlurality(data.NumHosts));
    return operating::Ok();
  }
  std::string failures;
  for (const cluster::ShellCommand* failed : output.FailedCommands) {
    if (failed == nullptr) continue;
    // A command that never started has no output; its entry gives the reason.
    if (failed->Ending == cluster::RunEnding::NotStarted) {
      failures += fmt::format("{} ==> {}\n", failed->Host, failed->Error ? failed->Error->Message() : "");
      continue;
    }
    // Standard output stands in only when standard error is empty; the two are never mixed.
    const std::string& text = failed->Stderr.empty() ? failed->Stdout : failed->Stderr;
    failures += fmt::format("{} ==> {}\n", failed->Host, firstLinesOfOutput(text));
  }
  hxlog::Info("ERROR: " + record.Message(MSG_ERROR), output.NumErrors, data.NumHosts,
              handlePlurality(data.NumHosts));
  // The list goes in as an argument, so a percent sign in host output is not read as a format
  // directive.
  hxlog::Error("%s", failures);
  return operating::Error(failures);
}

}  // namespace cmd
