#include "cmd/cluster_run.h"

#include "cluster/segment_config.h"
#include "cmd/interrupted.h"
#include "cmd/progress_and_summary.h"
#include "hxlog/logger.h"
#include "operating/system.h"

namespace cmd {

namespace {

// Closes the connection when the run ends, whichever way it ends (the fatal
// unwind included).
class CloseOnExit {
 public:
  explicit CloseOnExit(dbconn::DBConn* connection) : connection_(connection) {}
  CloseOnExit(const CloseOnExit&) = delete;
  CloseOnExit& operator=(const CloseOnExit&) = delete;
  ~CloseOnExit() {
    if (connection_ != nullptr) connection_->Close();
  }

 private:
  dbconn::DBConn* connection_;
};

}  // namespace

operating::Result<std::unique_ptr<ClusterData>> doSetup() {
  auto data = std::make_unique<ClusterData>();
  data->connection = dbconn::NewDBConnFromEnvironment("postgres");
  if (operating::Status connected = data->connection->Connect(1); !connected.ok()) {
    hxlog::Error(
        "ERROR: Could not connect to HXDB.\n%s\nPlease make sure that your Halix database is running and you are "
        "on the coordinator node.",
        connected.error().Message());
    return connected.error();
  }
  auto segments = cluster::GetSegmentConfiguration(*data->connection, {true});
  if (!segments) {
    hxlog::Error("ERROR: Could not retrieve segment information from HXDB.\n%s\n", segments.error().Message());
    return segments.error();
  }
  data->Cluster = cluster::NewCluster(std::move(segments).value());
  return data;
}

operating::Status clusterRun(command& record, ClusterData& data, const std::function<void()>& hostsEnded) {
  CloseOnExit closeConnection(data.connection.get());

  if (operating::Status confirmed = record.Warn(*operating::System->Stdin); !confirmed.ok()) {
    hxlog::Info("%s", confirmed.error().Message());
    return confirmed;
  }
  auto generator = record.GetFunctionToExecute();
  if (!generator) {
    hxlog::Error("Error: %s", generator.error().Message());
    return generator.error();
  }

  auto commands = data.Cluster->GenerateSSHCommandList(record.whereToRun, *generator);
  data.NumHosts = static_cast<std::int64_t>(commands->size());
  // A catalogue without rows would otherwise report success on "0 out of 0
  // hosts" for a command that ran nowhere. One that holds only the
  // coordinator is a cluster all the same: sync then has no host to copy
  // to, and says so in its ordinary texts.
  if (data.Cluster->Segments.empty()) {
    operating::Error err("the segment configuration lists no hosts to run on");
    hxlog::Error("Error: %s", err.Message());
    return err;
  }

  GenerateStatusReport(record, data);
  data.Output = data.Cluster->ExecuteClusterCommand(record.whereToRun, commands);
  if (hostsEnded) hostsEnded();
  operating::Status result = GenerateOutput(record, data);
  // The reports show which hosts ended before the interrupt and which it
  // cut short; then the program ends by the signal, the connection closed.
  if (data.Output->Interrupted != 0) throw Interrupted(data.Output->Interrupted);
  return result;
}

}  // namespace cmd
