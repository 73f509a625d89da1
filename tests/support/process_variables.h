// Variables of this process itself, which libpq and libldap read, set for
// the life of the object and put back as they were when it ends.
#pragma once

#include <cstdlib>
#include <initializer_list>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>

namespace testsupport {

class ProcessVariables {
 public:
  // Remembers the named variables; they keep their values until Set.
  explicit ProcessVariables(std::initializer_list<const char*> names) {
    for (const char* name : names) {
      const char* value = std::getenv(name);
      saved_[name] = value ? std::optional<std::string>(value) : std::nullopt;
    }
  }
  ~ProcessVariables() {
    for (const auto& [name, value] : saved_) {
      if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
  }
  ProcessVariables(const ProcessVariables&) = delete;
  ProcessVariables& operator=(const ProcessVariables&) = delete;

  void Set(const std::string& name, const std::string& value) {
    kept(name);
    ::setenv(name.c_str(), value.c_str(), 1);
  }
  void Unset(const std::string& name) {
    kept(name);
    ::unsetenv(name.c_str());
  }

 private:
  void kept(const std::string& name) const {
    if (!saved_.count(name)) throw std::logic_error("ProcessVariables does not keep " + name);
  }

  std::map<std::string, std::optional<std::string>> saved_;
};

}  // namespace testsupport
