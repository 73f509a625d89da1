// The logger record, its header and prefixes, and the Info and Error lines.
#include "hxlog/logger.h"

#include "hxlog/local_time.h"
#include "operating/streams.h"

namespace hxlog {

std::unique_ptr<HxLogger> logger;
std::mutex logMutex;

std::unique_ptr<HxLogger> NewLogger(std::shared_ptr<operating::WriteCloser> stdoutStream,
                                    std::shared_ptr<operating::WriteCloser> stderrStream,
                                    std::shared_ptr<operating::WriteCloser> logFile, const std::string& logFileName,
                                    std::int64_t shellVerbosity, const std::string& program,
                                    const std::vector<std::int64_t>& fileVerbosity) {
  auto made = std::make_unique<HxLogger>();
  made->logStdout = std::make_unique<LineWriter>(std::move(stdoutStream));
  made->logStderr = std::make_unique<LineWriter>(std::move(stderrStream));
  made->logFile = std::make_unique<LineWriter>(std::move(logFile));
  made->logFileName = logFileName;
  made->shellVerbosity = shellVerbosity;
  made->fileVerbosity = VerbosityMax;
  if (fileVerbosity.size() == 1 && fileVerbosity[0] >= VerbosityError && fileVerbosity[0] <= VerbosityMax) {
    made->fileVerbosity = fileVerbosity[0];
  }
  made->header = GetHeader(program);
  return made;
}

std::string GetHeader(const std::string& program) {
  auto user = operating::System->CurrentUser();
  std::string username = user ? user->Username : "";
  auto host = operating::System->Hostname();
  std::string hostname = host ? host.value() : "";
  int pid = operating::System->Getpid();
  // Built in two pieces so that a '%' in a name stays as it is.
  return fmt::sprintf("%s:%s:%s:%06d", program, username, hostname, pid) + "-[%s]:-";
}

namespace {

std::string defaultLogPrefix(const std::string& level) {
  std::string header = logger->header;
  std::size_t placeholder = header.rfind("%s");
  if (placeholder != std::string::npos) header.replace(placeholder, 2, level);
  return formatLogTimestamp(operating::System->Now()) + " " + header;
}

// Before the logger exists, lines go bare to the process's own streams.
void writeWithoutLogger(int fd, const std::string& message) {
  LineWriter writer(fd == 1 ? operating::NewStandardOutput() : operating::NewStandardError());
  // A line that cannot reach the terminal has nowhere else to go.
  (void)writer.WriteLine(TerminalText(writer, message));
}

}  // namespace

std::string GetLogPrefix(const std::string& level) {
  if (logger == nullptr) return "";
  if (logger->logPrefixFunc) return logger->logPrefixFunc(level);
  return defaultLogPrefix(level);
}

std::string GetShellLogPrefix(const std::string& level) {
  if (logger != nullptr && logger->shellLogPrefixFunc) return logger->shellLogPrefixFunc(level);
  return GetLogPrefix(level);
}

void SetLogPrefixFunc(LogPrefixFunc prefixFunc) {
  if (logger != nullptr) logger->logPrefixFunc = std::move(prefixFunc);
}

void InfoMessage(const std::string& message) {
  std::lock_guard<std::mutex> lock(logMutex);
  if (logger == nullptr) return writeWithoutLogger(1, message);
  if (logger->fileVerbosity >= VerbosityInfo) writeLogFileLine(GetLogPrefix("INFO") + message);
  // A reader gone is not reported: the run and its log carry on. Any other
  // failure is said once.
  if (logger->shellVerbosity >= VerbosityInfo) {
    noteStandardOutputWrite(
        logger->logStdout->WriteLine(TerminalText(*logger->logStdout, GetShellLogPrefix("INFO") + message)));
  }
}

void ErrorMessage(const std::string& message) {
  std::lock_guard<std::mutex> lock(logMutex);
  if (logger == nullptr) return writeWithoutLogger(2, message);
  writeLogFileLine(GetLogPrefix("ERROR") + message);
  (void)logger->logStderr->WriteLine(
      Colorize(1, TerminalText(*logger->logStderr, GetShellLogPrefix("ERROR") + message)));
}

}  // namespace hxlog
