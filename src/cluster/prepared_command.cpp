#include "cluster/prepared_command.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string_view>
#include <utility>

#include <fmt/format.h>

namespace cluster {

namespace {

bool isExecutableFile(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return false;
  if (S_ISDIR(info.st_mode) || (info.st_mode & 0111) == 0) return false;
  // The mode bits only show that some user may execute the file; this asks whether the effective
  // user may.
  return ::faccessat(AT_FDCWD, path.c_str(), X_OK, AT_EACCESS) == 0;
}

}  // namespace

operating::Result<std::string> LookPath(const std::string& name) {
  if (name.find('/') != std::string::npos) return name;
  const char* pathVariable = std::getenv("PATH");
  std::string_view dirs = pathVariable != nullptr ? pathVariable : "";
  if (!name.empty() && pathVariable != nullptr) {
    while (true) {
      auto colon = dirs.find(':');
      // Without a further colon substr takes all that is left, so "/bin:" tries /bin and then the
      // empty entry after the colon.
      std::string_view dir = dirs.substr(0, colon);
      // An empty entry means the working directory, as in the shell.
      std::string candidate = dir.empty() ? "./" + name : fmt::format("{}/{}", dir, name);
      if (isExecutableFile(candidate)) return candidate;
      if (colon == std::string_view::npos) break;
      dirs.remove_prefix(colon + 1);
    }
  }
  return operating::Error(fmt::format("exec: \"{}\": executable file not found in $PATH", name));
}

PreparedCommand::PreparedCommand(std::vector<std::string> args) : args_(std::move(args)) {
  if (args_.empty()) {
    lookup_ = operating::Error("exec: no command");
    return;
  }
  takeLookup(LookPath(args_[0]));
}

PreparedCommand::PreparedCommand(std::vector<std::string> args, ProgramLookups& lookups) : args_(std::move(args)) {
  if (args_.empty()) {
    lookup_ = operating::Error("exec: no command");
    return;
  }
  takeLookup(lookups.Find(args_[0]));
}

void PreparedCommand::takeLookup(operating::Result<std::string> path) {
  if (path.ok()) {
    path_ = std::move(path.value());
  } else {
    lookup_ = path.error();
  }
}

}  // namespace cluster
