// Unsets the environment variables the host command builder reads, and
// puts them back afterwards.
#pragma once

#include <initializer_list>

#include "support/process_variables.h"

namespace testsupport {

// Every variable the builder reads; all are unset while a guard lives and
// restored when it ends.
class EnvGuard : public ProcessVariables {
 public:
  EnvGuard() : ProcessVariables(names) {
    for (const char* name : names) Unset(name);
  }

 private:
  static constexpr std::initializer_list<const char*> names = {"HXHOME",    "TUVO_HOME",     "TUVO_BASE", "TUVO_CONF",
                                                               "JAVA_HOME", "TUVO_PROTOCOL", "TUVO_PORT"};
};

}  // namespace testsupport
