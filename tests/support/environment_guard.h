// Unsets the environment variables the host command builder reads, and
// puts them back afterwards.
#pragma once

#include <cstdlib>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>

namespace testsupport {

// Every variable the builder reads; all are unset while a guard lives and
// restored when it ends.
class EnvGuard {
 public:
  EnvGuard() {
    for (const char* name :
         {"HXHOME", "TUVO_HOME", "TUVO_BASE", "TUVO_CONF", "JAVA_HOME", "TUVO_PROTOCOL", "TUVO_PORT"}) {
      const char* value = std::getenv(name);
      saved_[name] = value ? std::optional<std::string>(value) : std::nullopt;
      ::unsetenv(name);
    }
  }
  ~EnvGuard() {
    for (const auto& [name, value] : saved_) {
      if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
  }
  EnvGuard(const EnvGuard&) = delete;
  EnvGuard& operator=(const EnvGuard&) = delete;

  void Set(const std::string& name, const std::string& value) {
    if (!saved_.count(name)) throw std::logic_error("EnvGuard does not guard " + name);
    ::setenv(name.c_str(), value.c_str(), 1);
  }

 private:
  std::map<std::string, std::optional<std::string>> saved_;
};

}  // namespace testsupport
