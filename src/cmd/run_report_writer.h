// The run report of one cluster command, when TUVO_REPORT asks for one:
// the file checked before the database is asked, and the report written on
// every way out of the run: its result, the fatal unwind, and a signal at
// any moment.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "cluster/executor.h"
#include "cmd/cluster_data.h"
#include "cmd/run_report.h"
#include "cmd/run_report_file.h"
#include "operating/error.h"

namespace cmd {

class RunReportWriter {
 public:
  // Reads TUVO_REPORT (unset or empty: no report) and checks its file; the
  // clock of the run starts here.
  static operating::Result<RunReportWriter> FromEnvironment(std::string command);
  // The same for path; an empty path writes nothing.
  static operating::Result<RunReportWriter> ForPath(std::string command, const std::string& path);

  // What the report reads from once the run has it; both must outlive the
  // writer's last Run.
  void Watch(const cluster::RunOptions& options);
  void Watch(const ClusterData& data) { data_ = &data; }
  // The hosts' commands have all ended and data's Output holds them: from
  // now on a signal's report has them too.
  void HostsEnded();

  // Runs body and writes the report of how it ended. When the report cannot
  // be written, says so on standard error and returns an error in place of
  // a success. An interrupt or a fatal condition goes on up once the report
  // is out. Meanwhile a signal that ends this program by default (but one
  // that it ignores) writes the report that names it, with the hosts known
  // by then, and ends the program by that signal; while the hosts' commands
  // run the executor takes the signals in its stead and the run ends as an
  // interrupted one.
  operating::Status Run(const std::function<operating::Status()>& body);

 private:
  RunReportWriter(std::string command, std::optional<RunReportFile> file);

  // Writes the report; says why on standard error when it cannot.
  operating::Status write(std::optional<int> exitStatus, int signal, std::optional<std::string> error);
  // What the report says so far, ending aside.
  RunView view(std::chrono::steady_clock::duration duration) const;
  // Writes run's report into its file; 0 or the errno of the failure.
  // Safe in a signal handler.
  int emit(const RunView& run);
  // The report of a run that signal ends now, from its handler; then ends
  // the program by the signal.
  [[noreturn]] void writeForSignal(int signal);
  static void onSignal(int signal);
  void arm();
  void disarm();

  // What a signal's handler may read, in the order the run learns it.
  enum Stage : int { Running, OptionsKnown, HostsKnown, Writing, Written };

  std::string command_;
  std::optional<RunReportFile> file_;
  std::chrono::system_clock::time_point startedAt_;
  std::chrono::steady_clock::time_point started_;
  std::string startedAtText_;
  std::string timeLimit_ = "null";
  std::string fanout_ = "null";
  HostLines hosts_;
  int interrupted_ = 0;
  // A Stage; a plain int, so that the writer moves, and read by the
  // handler on the run's own thread.
  int stage_ = Running;
  const ClusterData* data_ = nullptr;
};

}  // namespace cmd
