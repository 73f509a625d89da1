#include "cmd/progress_and_summary.h"

#include <optional>
#include <string>
#include <vector>

#include "cluster/scope.h"
#include "cmd/failure_list.h"
#include "cmd/host_entry.h"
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
  if ((record.whereToRun & cluster::SCOPE_COORDINATOR) != 0) segmentHosts--;
  std::string standby;
  if (isStandbyAloneOnHost(data)) {
    standby = record.Message(MSG_STANDBY);
    segmentHosts--;
  }
  hxlog::Info(record.Message(MSG_STATUS), standby, segmentHosts, handlePlurality(segmentHosts));
}

namespace {

// The coordinator's own command runs here; every other host's on that host.
bool isRemote(const ClusterData& data, const cluster::ShellCommand& command) {
  return data.Cluster == nullptr || command.Host != data.Cluster->GetHostForContent(-1);
}

// After the summary of an interrupted run: which signal, and how many hosts it cut short.
void reportInterrupt(const ClusterData& data) {
  const cluster::RemoteOutput& output = *data.Output;
  if (output.Interrupted == 0) return;
  hxlog::Error("%s", InterruptedLine(output.Interrupted, output.NumCutShort, data.NumHosts));
}

}  // namespace

operating::Status GenerateOutput(const command& record, const ClusterData& data) {
  const cluster::RemoteOutput& output = *data.Output;
  if (output.NumErrors == 0) {
    hxlog::Info(record.Message(MSG_SUCCESS), data.NumHosts, data.NumHosts, handlePlurality(data.NumHosts));
    reportInterrupt(data);
    return operating::Ok();
  }
  std::vector<FailedEntry> entries;
  entries.reserve(output.FailedCommands.size());
  for (const cluster::ShellCommand* failed : output.FailedCommands) {
    if (failed == nullptr) continue;
    // A command that did not run to its own end says so first; what it
    // wrote (nothing, if it never started) follows.
    std::optional<std::string> note = CutShortNote(*failed, output.Interrupted, isRemote(data, *failed));
    entries.push_back({failed->Host, ShownLinesOf(*failed, note)});
  }
  const std::string failures = FailureList(entries, data.GroupFailures);
  hxlog::Info("ERROR: " + record.Message(MSG_ERROR), output.NumErrors, data.NumHosts, handlePlurality(data.NumHosts));
  hxlog::Error("%s", failures);
  reportInterrupt(data);
  return operating::Error(failures);
}

}  // namespace cmd
