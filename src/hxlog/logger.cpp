// TEMPORARY STUB: replaced by the real logger.
#include "hxlog/logger.h"

#include <unistd.h>

namespace hxlog {

std::unique_ptr<HxLogger> logger;
std::mutex logMutex;

static void writeLine(int fd, std::string text) {
  if (text.empty() || text.back() != '\n') text += '\n';
  [[maybe_unused]] auto n = ::write(fd, text.data(), text.size());
}

void InfoMessage(const std::string& message) { writeLine(1, message); }
void ErrorMessage(const std::string& message) { writeLine(2, message); }
void FatalMessage(const operating::Status& error, const std::string& message) {
  std::string text = error ? error->Message() : "";
  if (error && !message.empty()) text += ": ";
  abort(text + message);
}
void abort(const std::string& text) { throw FatalError(text); }
void SetLogPrefixFunc(LogPrefixFunc) {}

}  // namespace hxlog
