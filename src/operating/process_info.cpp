// The process's environment, identity and clock.
#include <limits.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "operating/real_operations.h"

namespace operating::real {

std::string Getenv(const std::string& name) { return GetenvIfSet(name).first; }

std::pair<std::string, bool> GetenvIfSet(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  // A variable set to nothing gives the same empty text with true; Getenv drops that flag and so
  // cannot tell the two apart.
  if (value == nullptr) return {std::string(), false};
  return {std::string(value), true};
}

int Getpid() { return static_cast<int>(::getpid()); }

Result<std::string> Hostname() {
  char buffer[HOST_NAME_MAX + 1] = {};
  // The last byte is held back and stays zero, so the text is terminated even if a long name was
  // cut.
  if (::gethostname(buffer, sizeof buffer - 1) != 0) return Error("hostname: " + DescribeErrno(errno), errno);
  return std::string(buffer);
}

TimePoint Now() { return std::chrono::system_clock::now(); }

// Runs atexit handlers and static destructors, but not the destructors of the callers' local
// objects.
void Exit(int status) { std::exit(status); }

std::string LocalZone() {
  std::string zone = Getenv("TZ");
  return zone.empty() ? "Local" : zone;
}

}  // namespace operating::real
