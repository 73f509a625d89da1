// TEMPORARY STUB: replaced by the real system seam.
#include "operating/system.h"

#include <cstdlib>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace operating {

std::shared_ptr<SystemFunctions> System = InitializeSystemFunctions();

bool FileInfo::IsDir() const { return S_ISDIR(Mode); }

std::shared_ptr<SystemFunctions> InitializeSystemFunctions() {
  auto table = std::make_shared<SystemFunctions>();
  table->Getenv = [](const std::string& name) {
    const char* value = std::getenv(name.c_str());
    return std::string(value ? value : "");
  };
  table->GetenvIfSet = [](const std::string& name) {
    const char* value = std::getenv(name.c_str());
    return std::make_pair(std::string(value ? value : ""), value != nullptr);
  };
  table->Getpid = [] { return static_cast<int>(::getpid()); };
  table->CurrentUser = []() -> Result<UserRecord> {
    struct passwd* pw = ::getpwuid(::getuid());
    if (pw == nullptr) return Error("user: unknown userid");
    return UserRecord{std::to_string(pw->pw_uid), std::to_string(pw->pw_gid), pw->pw_name, pw->pw_gecos,
                      pw->pw_dir};
  };
  table->Hostname = []() -> Result<std::string> {
    char buffer[256] = {};
    ::gethostname(buffer, sizeof buffer - 1);
    return std::string(buffer);
  };
  table->Now = [] { return std::chrono::system_clock::now(); };
  return table;
}

Error PathError(const std::string& op, const std::string& path, int errnum) {
  return Error(op + " " + path + ": error " + std::to_string(errnum), errnum);
}

}  // namespace operating
