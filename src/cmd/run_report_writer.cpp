#include "cmd/run_report_writer.h"

#include <cstdlib>
#include <exception>
#include <utility>

#include "cmd/interrupted.h"
#include "cmd/report_file.h"
#include "cmd/run_report.h"
#include "hxlog/fatal_error.h"
#include "hxlog/logger.h"

namespace cmd {

operating::Result<RunReportWriter> RunReportWriter::FromEnvironment(std::string command) {
  const char* path = std::getenv(ReportVariable);
  RunReportWriter writer(std::move(command), path != nullptr ? path : "");
  if (!writer.path_.empty()) {
    if (operating::Status usable = CheckReportFile(writer.path_); !usable.ok()) return usable.error();
  }
  return writer;
}

RunReportWriter::RunReportWriter(std::string command, std::string path)
    : command_(std::move(command)),
      path_(std::move(path)),
      startedAt_(std::chrono::system_clock::now()),
      started_(std::chrono::steady_clock::now()) {}

operating::Status RunReportWriter::Run(const std::function<operating::Status()>& body) {
  if (path_.empty()) return body();
  operating::Status result;
  try {
    result = body();
  } catch (const Interrupted& interrupted) {
    (void)write(std::nullopt, interrupted.Signal(), std::nullopt);
    throw;
  } catch (const hxlog::FatalError& fatal) {
    (void)write(hxlog::FatalExitStatus, 0, fatal.what());
    throw;
  } catch (const std::exception& unexpected) {
    (void)write(hxlog::FatalExitStatus, 0, std::string("tuvo: internal error: ") + unexpected.what());
    throw;
  }
  // Host failures are in the hosts' entries; an error that kept the run
  // from its hosts is the report's own.
  const bool ranHosts = data_ != nullptr && data_->Output.has_value();
  std::optional<std::string> error;
  if (!result.ok() && !ranHosts) error = result.error().Message();
  operating::Status written = write(result.ok() ? 0 : 1, 0, std::move(error));
  if (!written.ok() && result.ok()) return written;
  return result;
}

operating::Status RunReportWriter::write(std::optional<int> exitStatus, int signal, std::optional<std::string> error) {
  RunFacts facts;
  facts.command = command_;
  facts.startedAt = startedAt_;
  facts.duration = std::chrono::steady_clock::now() - started_;
  facts.exitStatus = exitStatus;
  facts.signal = signal;
  facts.error = std::move(error);
  facts.options = options_;
  facts.data = data_;
  operating::Status written = WriteReportFile(path_, RunReportDocument(facts));
  if (!written.ok()) hxlog::Error("Error: %s", written.error().Message());
  return written;
}

}  // namespace cmd
