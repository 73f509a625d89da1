// A log line that cannot be written (a full or read-only file system, a
// quota, the file deleted): the run goes on with its status unchanged, but
// the operator is told once that the log misses lines, and why. The same
// for standard output, whose failure also fails the run (the front end's
// exit status).
#include <atomic>
#include <cerrno>

#include <fmt/printf.h>

#include "hxlog/logger.h"
#include "operating/streams.h"

namespace hxlog {

std::string_view LogWriteFailure() {
  std::atomic_signal_fence(std::memory_order_seq_cst);
  if (logger == nullptr || logger->logFileFailed == 0) return {};
  return logger->logFileFailure;
}

namespace {

// A file deleted while open takes every line and keeps none: the run's
// log is lost as surely as on a full disk. One fstat after each line, of
// which a run writes a handful, says it at the first line lost.
bool deleted(const LineWriter& file) {
  if (file.Stream() == nullptr) return false;
  auto info = file.Stream()->Stat();
  return info && info->Links == 0;
}

void sayStandardOutputFailureLocked(int errnum) {
  if (errnum == 0 || errnum == EPIPE || logger->standardOutputFailed) return;
  logger->standardOutputFailed = true;
  const std::string text = "Cannot write standard output: " + operating::DescribeErrno(errnum);
  writeLogFileLine(GetLogPrefix("ERROR") + text);
  // Where it cannot be said either, there is no one left to tell.
  (void)logger->logStderr->WriteLine(TerminalText(*logger->logStderr, text));
}

}  // namespace

void writeLogFileLine(const std::string& line) {
  const operating::Status written = logger->logFile->WriteLine(line);
  if (logger->logFileFailed != 0) return;
  std::string reason;
  if (!written.ok()) {
    const operating::Error& failure = written.error();
    reason = failure.Errnum() != 0 ? operating::DescribeErrno(failure.Errnum()) : failure.Message();
  } else if (deleted(*logger->logFile)) {
    reason = "it was deleted";
  } else {
    return;
  }
  logger->logFileFailure = fmt::sprintf("Cannot write log file %s: %s", logger->logFileName, reason);
  // The text is whole before a signal's report may read it.
  std::atomic_signal_fence(std::memory_order_seq_cst);
  logger->logFileFailed = 1;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  // Where it cannot be said either, there is no one left to tell.
  (void)logger->logStderr->WriteLine(TerminalText(*logger->logStderr, logger->logFileFailure));
}

void noteStandardOutputWrite(const operating::Status& written) {
  if (!written.ok()) sayStandardOutputFailureLocked(written.error().Errnum());
}

void SayStandardOutputFailure(int errnum) {
  std::lock_guard<std::mutex> lock(logMutex);
  if (logger != nullptr) {
    sayStandardOutputFailureLocked(errnum);
  } else if (errnum != 0 && errnum != EPIPE) {
    (void)operating::NewStandardError()->Write("Cannot write standard output: " + operating::DescribeErrno(errnum) +
                                               "\n");
  }
}

}  // namespace hxlog
