// The log directory, the day's log file in it, and the logger that writes there.
#include "hxlog/log_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <fmt/printf.h>

#include "hxlog/local_time.h"
#include "hxlog/logger.h"
#include "operating/streams.h"

namespace hxlog {

void InitializeLogging(const std::string& program, const std::string& directory) {
  if (logger != nullptr) return;
  auto user = operating::System->CurrentUser();
  if (!user) {
    hxlog::abort(fmt::sprintf("Cannot look up the current user (uid %d): %s", ::getuid(), user.error().Message()));
  }
  std::string logDirectory = directory.empty() ? fmt::sprintf("%s/hxAdminLogs", user->HomeDir) : directory;
  createLogDirectory(logDirectory);
  std::string path = GenerateLogFileName(program, logDirectory);
  auto file = openLogFile(path);
  logger = NewLogger(operating::NewStandardOutput(), operating::NewStandardError(), std::move(file), path,
                     VerbosityInfo, program);
}

std::string GenerateLogFileName(const std::string& program, const std::string& directory) {
  return fmt::sprintf("%s/%s_%s.log", directory, program, formatLogDate(operating::System->Now()));
}

void createLogDirectory(const std::string& directory) {
  auto info = operating::System->Stat(directory);
  if (!info) {
    if (operating::System->IsNotFound(info.error())) {
      if (auto failed = operating::System->MakeDirectories(directory, 0755)) {
        hxlog::abort(fmt::sprintf("Cannot create log directory %s: %s", directory, failed->Message()));
      }
      return;
    }
    hxlog::abort(fmt::sprintf("Cannot stat log directory %s: %s", directory, info.error().Message()));
  }
  if (!info->IsDir()) hxlog::abort(fmt::sprintf("%s is a file, not a directory", directory));
}

std::shared_ptr<operating::WriteCloser> openLogFile(const std::string& path) {
  auto file = operating::System->OpenFileWrite(path, O_WRONLY | O_CREAT | O_APPEND, 0644);
  if (!file) hxlog::abort(file.error().Message());
  return std::move(file).value();
}

}  // namespace hxlog
