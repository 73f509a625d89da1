// The run report of one cluster command, when TUVO_REPORT asks for one:
// the file checked before the database is asked, and the report written on
// every way out of the run, the fatal unwind and an interrupt included.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "cluster/executor.h"
#include "cmd/cluster_data.h"
#include "operating/error.h"

namespace cmd {

class RunReportWriter {
 public:
  // Reads TUVO_REPORT (unset or empty: no report) and checks its file; the
  // clock of the run starts here.
  static operating::Result<RunReportWriter> FromEnvironment(std::string command);
  // A writer for path; an empty path writes nothing.
  RunReportWriter(std::string command, std::string path);

  // What the report reads from once the run has it; both must outlive the
  // writer's last Run.
  void Watch(const cluster::RunOptions& options) { options_ = &options; }
  void Watch(const ClusterData& data) { data_ = &data; }

  // Runs body and writes the report of how it ended. When the report cannot
  // be written, says so on standard error and returns an error in place of
  // a success. An interrupt or a fatal condition goes on up once the report
  // is out.
  operating::Status Run(const std::function<operating::Status()>& body);

 private:
  // Writes the report; says why on standard error when it cannot.
  operating::Status write(std::optional<int> exitStatus, int signal, std::optional<std::string> error);

  std::string command_;
  std::string path_;
  std::chrono::system_clock::time_point startedAt_;
  std::chrono::steady_clock::time_point started_;
  const cluster::RunOptions* options_ = nullptr;
  const ClusterData* data_ = nullptr;
};

}  // namespace cmd
