#include "cmd/cluster_command_action.h"

#include <unistd.h>

#include <memory>

#include "cmd/cluster_run.h"
#include "cmd/execute.h"
#include "cmd/failure_list.h"
#include "cmd/host_run_options.h"
#include "cmd/run_report_writer.h"
#include "cmd/status_line_listener.h"
#include "hxlog/logger.h"

namespace cmd {

namespace {

operating::Status runCommand(command& record, RunReportWriter& report, cluster::RunOptions& options,
                             std::unique_ptr<ClusterData>& data) {
  // A setting that cannot be used stops the run before the database is asked.
  auto parsed = HostRunOptionsFromEnvironment();
  if (!parsed) {
    hxlog::Error("Error: %s", parsed.error().Message());
    return parsed.error();
  }
  options = *parsed;
  report.Watch(options);
  auto grouped = GroupFailuresFromEnvironment();
  if (!grouped) {
    hxlog::Error("Error: %s", grouped.error().Message());
    return grouped.error();
  }
  auto setup = doSetup();
  if (!setup) return setup.error();
  data = std::move(setup).value();
  data->GroupFailures = *grouped;
  report.Watch(*data);
  // The live status line, where standard error can redraw one.
  std::shared_ptr<StatusLineListener> statusLine;
  if (CanDrawStatusLine(STDERR_FILENO))
    statusLine = std::make_shared<StatusLineListener>(STDERR_FILENO, options.Fanout != 0);
  data->Cluster->Executor = std::make_shared<cluster::HXDBExecutor>(options, statusLine);
  return clusterRun(record, *data, [&report] { report.HostsEnded(); });
}

}  // namespace

void clusterCommandAction(command& record) {
  // An unusable report file is refused first: every later way out writes it.
  auto report = RunReportWriter::FromEnvironment(record.name);
  if (!report) {
    hxlog::Error("Error: %s", report.error().Message());
    exitWithReturnCode(report.error());
  }
  cluster::RunOptions options;
  std::unique_ptr<ClusterData> data;
  exitWithReturnCode(report->Run([&] { return runCommand(record, *report, options, data); }));
}

}  // namespace cmd
