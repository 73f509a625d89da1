// A log line that cannot be written (a full or read-only file system, a
// quota): the run goes on with its status unchanged, but the operator is
// told once that the log misses lines, and why.
#include <atomic>

#include <fmt/printf.h>

#include "hxlog/logger.h"

namespace hxlog {

std::string_view LogWriteFailure() {
  std::atomic_signal_fence(std::memory_order_seq_cst);
  if (logger == nullptr || logger->logFileFailed == 0) return {};
  return logger->logFileFailure;
}

void writeLogFileLine(const std::string& line) {
  const operating::Status written = logger->logFile->WriteLine(line);
  if (written.ok() || logger->logFileFailed != 0) return;
  const operating::Error& failure = written.error();
  const std::string reason = failure.Errnum() != 0 ? operating::DescribeErrno(failure.Errnum()) : failure.Message();
  logger->logFileFailure = fmt::sprintf("Cannot write log file %s: %s", logger->logFileName, reason);
  // The text is whole before a signal's report may read it.
  std::atomic_signal_fence(std::memory_order_seq_cst);
  logger->logFileFailed = 1;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  // Where it cannot be said either, there is no one left to tell.
  (void)logger->logStderr->WriteLine(TerminalText(*logger->logStderr, logger->logFileFailure));
}

}  // namespace hxlog
