// The fatal message and the orderly end of the process.
#include "hxlog/logger.h"
#include "hxlog/stack_trace.h"
#include "util/trim_space.h"

namespace hxlog {

namespace {

// Enough raw frames for 32 entries after the logger's own have been dropped.
constexpr int captureDepth = 48;

}  // namespace

void FatalMessage(const std::optional<operating::Error>& error, const std::string& message) {
  FatalMessage(error, message, message);
}

void FatalMessage(const std::optional<operating::Error>& error, const std::string& format, const std::string& message) {
  std::lock_guard<std::mutex> lock(logMutex);
  std::string text;
  std::string trace;
  if (error) {
    text = error->Message();
    trace = formatStackTrace(captureCallChain(captureDepth));
    if (!format.empty()) text += ": ";
  }
  text += util::TrimSpace(message);
  if (logger == nullptr) hxlog::abort(text);
  writeLogFileLine(GetLogPrefix("CRITICAL") + text + trace);
  std::string terminalText = GetShellLogPrefix("CRITICAL") + text;
  if (logger->shellVerbosity >= VerbosityVerbose) terminalText += trace;
  // The throw unwinds through the guard above, so the lock is free again
  // before any caller's clean-up runs.
  hxlog::abort(terminalText);
}

void abort(const std::string& text) { throw FatalError(text); }

}  // namespace hxlog
